// The default window procedure: what a window does with the messages its own procedure passes on.
#include "window_manager_internal.h"

namespace {

constexpr WORD altDownFlag = 0x2000;  // KF_ALTDOWN: bit 29 of a key message's lParam, seen in HIWORD
constexpr WPARAM systemCommandMask = 0xFFF0;  // the low four bits of SC_* are Windows' own

bool isIntegerAtom(LPCSTR text) { return (reinterpret_cast<uintptr_t>(text) >> 16) == 0; }

// Alt+F4 closes the top-level window, unless its class says it has no close command.
void closeRootOnAltF4(HWND handle) {
    WmLock lock(wmMutex());
    Window* window = findWindow(handle);
    Window* root = window ? rootWindow(window) : nullptr;
    if (!root || (root->windowClass->style & CS_NOCLOSE)) return;
    HWND target = root->handle;
    lock.unlock();
    PostMessageA(target, WM_SYSCOMMAND, SC_CLOSE, 0);
}

// WM_MOVE and WM_SIZE for what a placement changed of the client area, in that order.
void reportPlacement(HWND handle, const WINDOWPOS* pos) {
    if (!pos) return;
    WmLock lock(wmMutex());
    Window* window = findWindow(handle);
    if (!window) return;
    POINT origin = clientOriginInParent(*window);
    LPARAM size = MAKELPARAM(window->client.right - window->client.left, window->client.bottom - window->client.top);
    lock.unlock();
    if (!(pos->flags & SWP_NOCLIENTMOVE)) callProcedure(handle, WM_MOVE, 0, MAKELPARAM(origin.x, origin.y));
    if (!(pos->flags & SWP_NOCLIENTSIZE) && IsWindow(handle)) callProcedure(handle, WM_SIZE, SIZE_RESTORED, size);
}

}  // namespace

extern "C" LRESULT WINAPI DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    switch (Msg) {
    case WM_NCCREATE: {  // the window takes its title here
        auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        if (create && create->lpszName && !isIntegerAtom(create->lpszName)) setWindowTitle(hWnd, create->lpszName);
        return TRUE;
    }
    case WM_CLOSE:
        DestroyWindow(hWnd);
        return 0;
    case WM_SYSCOMMAND:
        if ((wParam & systemCommandMask) == SC_CLOSE) return SendMessageA(hWnd, WM_CLOSE, 0, 0);
        return 0;
    case WM_SYSKEYDOWN:
        if ((HIWORD(lParam) & altDownFlag) && wParam == VK_F4) closeRootOnAltF4(hWnd);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        if (BeginPaint(hWnd, &paint)) EndPaint(hWnd, &paint);
        return 0;
    }
    case WM_ERASEBKGND: {  // a class brush would fill the background: say it was erased
        WmLock lock(wmMutex());
        Window* window = findWindow(hWnd);
        return window && window->windowClass->background ? 1 : 0;
    }
    case WM_WINDOWPOSCHANGED:
        reportPlacement(hWnd, reinterpret_cast<const WINDOWPOS*>(lParam));
        return 0;
    default:
        return 0;
    }
}
