// Message boxes, with no desktop to show them on: standard error answers IDOK, or the host does.
#include <stdio.h>

#include "window_manager_internal.h"

namespace {

struct MessageBoxAnswer {
    W32simMessageBoxHandler handler = nullptr;
    void* user = nullptr;
};

MessageBoxAnswer& messageBoxAnswer() {
    static MessageBoxAnswer* answer = new MessageBoxAnswer;
    return *answer;
}

}  // namespace

extern "C" int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
    WmLock lock(wmMutex());
    if (hWnd && !findWindowOrFail(hWnd)) return 0;
    MessageBoxAnswer answer = messageBoxAnswer();
    lock.unlock();
    if (answer.handler) return answer.handler(answer.user, hWnd, lpText, lpCaption, uType);
    // Win32 titles a box without a caption "Error".
    fprintf(stderr, "%s: %s\n", lpCaption ? lpCaption : "Error", lpText ? lpText : "");
    fflush(stderr);
    return IDOK;
}

extern "C" void w32simSetMessageBoxHandler(W32simMessageBoxHandler handler, void* user) {
    WmLock lock(wmMutex());
    messageBoxAnswer() = MessageBoxAnswer{handler, user};
}
