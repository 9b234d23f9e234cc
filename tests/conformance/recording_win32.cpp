// A Win32 subset that records every call: classes, windows with their messages, message boxes, the module path.
#include <string.h>

#include "call_log.h"
#include "recording_platform.h"

// Slots are reused: unregistering only clears the flag, and RegisterClassA takes the first slot
// that is free. A class is identified by its name together with its instance.
struct ClassEntry {
    int registered;
    char name[64];
    HINSTANCE instance;
    WNDPROC procedure;
};

// Entries are never reused before a reset. A destroyed window keeps its slot with alive at 0, so
// an old handle can't come to mean a newer window.
struct WindowEntry {
    int alive;
    HWND handle;
    WNDPROC procedure;
    RECT outer;
    LONG_PTR userData;
};

static ClassEntry classes[WINDOW_LIMIT];
static WindowEntry windows[WINDOW_LIMIT];
// Counts creations, not living windows; it both picks the next slot and sets the next handle.
static int windowCount;
// One record shared by all creations. Its fixed address lets the reference model predict the
// lParam of WM_NCCREATE and WM_CREATE through creationRecordAddress; the next creation overwrites
// its contents.
static CREATESTRUCTA creationRecord;
static DWORD lastError;

static ClassEntry* findClass(const char* name, HINSTANCE instance)
{
    for (ClassEntry& entry : classes)
        if (entry.registered && entry.instance == instance && strcmp(entry.name, name) == 0)
            return &entry;
    return 0;
}

static WindowEntry* findWindow(HWND window)
{
    for (int i = 0; i < windowCount; ++i)
        if (windows[i].alive && windows[i].handle == window)
            return &windows[i];
    return 0;
}

// The first value goes in the low word and the second in the high word, sixteen bits each, so a
// coordinate of -1 arrives as 0xFFFF.
static LPARAM packPair(int low, int high) { return MAKELPARAM(low, high); }

void resetRecordingWin32(void)
{
    memset(classes, 0, sizeof classes);
    memset(windows, 0, sizeof windows);
    windowCount = 0;
    lastError = 0;
}

// The handle that the next successful creation will return: 0x10001 after a reset, then 0x10002.
// Read it before creating, since the count moves on during the creation.
HWND nextWindowHandle(void) { return (HWND)(uintptr_t)(FIRST_WINDOW_HANDLE + windowCount + 1); }
const CREATESTRUCTA* creationRecordAddress(void) { return &creationRecord; }
int windowExists(HWND window) { return findWindow(window) != 0; }

WNDPROC classProcedure(const char* className, HINSTANCE instance)
{
    ClassEntry* entry = findClass(className, instance);
    return entry ? entry->procedure : 0;
}

// The procedure is looked up afresh: a message may have destroyed the window it went to.
static LRESULT deliver(HWND window, WNDPROC procedure, UINT message, WPARAM wParam, LPARAM lParam)
{
    RecordedCall* call = beginCall("=>message");
    addArg(call, (uintptr_t)window);
    addArg(call, message);
    addArg(call, wParam);
    addArg(call, (uint64_t)lParam);
    // The slot is noted before the procedure runs, because calls made inside it add entries of
    // their own and the last entry would then be another one.
    int slot = callLogCount() - 1;
    LRESULT result = procedure(window, message, wParam, lParam);
    // The answer becomes the fifth argument of the "=>message" entry, although the nested calls
    // follow that entry in the log. A slot past the log's capacity has no entry to complete.
    if (slot >= 0 && slot < CALL_LOG_CAPACITY)
        addArg((RecordedCall*)callLogEntry(slot), (uint64_t)result);
    return result;
}

LRESULT sendToWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    WindowEntry* entry = findWindow(window);
    // An unknown or destroyed window gets no message and no log entry, and the answer is 0.
    return entry ? deliver(window, entry->procedure, message, wParam, lParam) : 0;
}

void moveWindowTo(HWND window, int x, int y)
{
    WindowEntry* entry = findWindow(window);
    if (!entry)
        return;
    // The size is worked out from the old rectangle before that is overwritten, so a move never
    // resizes. Moving a 288x256 window to (100, 80) gives right 388 and bottom 336, and WM_MOVE
    // carries the client corner (103, 101).
    LONG width = entry->outer.right - entry->outer.left, height = entry->outer.bottom - entry->outer.top;
    entry->outer = {x, y, x + width, y + height};
    deliver(window, entry->procedure, WM_MOVE, 0, packPair(x + CLIENT_OFFSET_X, y + CLIENT_OFFSET_Y));
}

// WM_DESTROY, then WM_NCDESTROY, as the window manager sends them when a window goes.
static void destroyHere(WindowEntry* entry)
{
    // Handle and procedure are copied up front so that both messages go to the same target.
    HWND window = entry->handle;
    WNDPROC procedure = entry->procedure;
    deliver(window, procedure, WM_DESTROY, 0, 0);
    deliver(window, procedure, WM_NCDESTROY, 0, 0);
    // Cleared only after both messages, so the procedure can still reach the window's user data,
    // and any other call that needs a living window, while handling them.
    entry->alive = 0;
}

extern "C" {

DWORD GetLastError(void) { return lastError; }
void SetLastError(DWORD code) { lastError = code; }

ATOM RegisterClassA(const WNDCLASSA* windowClass)
{
    RecordedCall* call = beginCall("RegisterClassA");
    addArg(call, windowClass->style);
    addArg(call, windowClass->lpfnWndProc != 0);
    addArg(call, (uint64_t)(int64_t)windowClass->cbClsExtra);
    addArg(call, (uint64_t)(int64_t)windowClass->cbWndExtra);
    addArg(call, (uintptr_t)windowClass->hInstance);
    addArg(call, (uintptr_t)windowClass->hIcon);
    addArg(call, (uintptr_t)windowClass->hCursor);
    addArg(call, (uintptr_t)windowClass->hbrBackground);
    addArg(call, (uintptr_t)windowClass->lpszMenuName);
    addText(call, windowClass->lpszClassName);
    // A configured failure, a missing name and a duplicate of the same name and instance all give
    // the same error and a result of 0.
    if (platformConfig()->failRegisterClass || !windowClass->lpszClassName ||
        findClass(windowClass->lpszClassName, windowClass->hInstance)) {
        lastError = 1410;  // class already exists
        return 0;
    }
    for (int i = 0; i < WINDOW_LIMIT; ++i) {
        ClassEntry& entry = classes[i];
        if (entry.registered)
            continue;
        entry.registered = 1;
        strncpy(entry.name, windowClass->lpszClassName, sizeof entry.name - 1);
        entry.instance = windowClass->hInstance;
        entry.procedure = windowClass->lpfnWndProc;
        // The slot number makes the atom distinct and nonzero, and zero is what tells the caller
        // of a failure.
        return (ATOM)(0xC000 + i);
    }
    return 0;
}

BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance)
{
    RecordedCall* call = beginCall("UnregisterClassA");
    addArg(call, (uintptr_t)instance);
    addText(call, className);
    ClassEntry* entry = className ? findClass(className, instance) : 0;
    if (!entry) {
        lastError = 1411;  // class does not exist
        return FALSE;
    }
    // Windows already made from the class keep working, since each holds its own copy of the
    // procedure.
    entry->registered = 0;
    return TRUE;
}

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID parameter)
{
    RecordedCall* call = beginCall("CreateWindowExA");
    int64_t values[] = {exStyle, style, x, y, width, height};
    for (int64_t value : values)
        addArg(call, (uint64_t)value);
    addArg(call, (uintptr_t)parent);
    addArg(call, (uintptr_t)menu);
    addArg(call, (uintptr_t)instance);
    addArg(call, (uintptr_t)parameter);
    addText(call, className);
    addText(call, windowName);
    ClassEntry* windowClass = className ? findClass(className, instance) : 0;
    // No window exists yet at this point, so these failures send no message at all. The limit of
    // 16 covers all creations since the reset, including windows that have been destroyed.
    if (platformConfig()->failCreateWindow || !windowClass || windowCount >= WINDOW_LIMIT)
        return 0;
    WindowEntry& entry = windows[windowCount];
    // The handle has to be computed before the count is raised, and the count raised before the
    // first message: findWindow searches only below windowCount, and the procedure may use its
    // handle during WM_NCCREATE.
    entry = {1, nextWindowHandle(), windowClass->procedure, {x, y, x + width, y + height}, 0};
    ++windowCount;
    // Follows the field order of CREATESTRUCTA, where height comes before width and y before x.
    creationRecord = {parameter, instance, menu, parent, height, width, y, x, (LONG)style, windowName, className, exStyle};
    HWND window = entry.handle;
    LPARAM creation = (LPARAM)&creationRecord;
    // A zero answer to WM_NCCREATE stops the creation before WM_CREATE is sent; an answer of -1 to
    // WM_CREATE stops it afterwards. Either way the window still gets its two destroy messages and
    // the caller gets a null handle.
    if (!deliver(window, entry.procedure, WM_NCCREATE, 0, creation) ||
        deliver(window, entry.procedure, WM_CREATE, 0, creation) == -1) {
        destroyHere(&entry);
        return 0;
    }
    // Both messages speak of the client area. A window of 288x256 at (50, 50) reports the size
    // 282x232 and the position (53, 71).
    deliver(window, entry.procedure, WM_SIZE, SIZE_RESTORED, packPair(width - CLIENT_SHRINK_X, height - CLIENT_SHRINK_Y));
    deliver(window, entry.procedure, WM_MOVE, 0, packPair(x + CLIENT_OFFSET_X, y + CLIENT_OFFSET_Y));
    return window;
}

BOOL DestroyWindow(HWND window)
{
    addArg(beginCall("DestroyWindow"), (uintptr_t)window);
    WindowEntry* entry = findWindow(window);
    if (!entry) {
        lastError = 1400;  // invalid window handle
        return FALSE;
    }
    destroyHere(entry);
    return TRUE;
}

LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value)
{
    RecordedCall* call = beginCall("SetWindowLongPtrA");
    addArg(call, (uintptr_t)window);
    addArg(call, (uint64_t)(int64_t)index);
    addArg(call, (uint64_t)value);
    WindowEntry* entry = findWindow(window);
    // Only the user data slot is kept. Any other index is logged and answered with 0, and nothing
    // is stored.
    if (!entry || index != GWLP_USERDATA)
        return 0;
    // Zero for the first store in a window, so that result alone does not tell success from
    // failure.
    LONG_PTR previous = entry->userData;
    entry->userData = value;
    return previous;
}

LONG_PTR GetWindowLongPtrA(HWND window, int index)
{
    RecordedCall* call = beginCall("GetWindowLongPtrA");
    addArg(call, (uintptr_t)window);
    addArg(call, (uint64_t)(int64_t)index);
    WindowEntry* entry = findWindow(window);
    return entry && index == GWLP_USERDATA ? entry->userData : 0;
}

BOOL GetWindowRect(HWND window, RECT* rect)
{
    RecordedCall* call = beginCall("GetWindowRect");
    addArg(call, (uintptr_t)window);
    addArg(call, rect != 0);
    WindowEntry* entry = findWindow(window);
    if (!entry || !rect)
        return FALSE;
    *rect = entry->outer;
    return TRUE;
}

HDC BeginPaint(HWND window, PAINTSTRUCT* paint)
{
    RecordedCall* call = beginCall("BeginPaint");
    addArg(call, (uintptr_t)window);
    addArg(call, (uintptr_t)paint);
    if (!paint || !findWindow(window))
        return 0;
    memset(paint, 0, sizeof *paint);
    paint->hdc = FAKE_PAINT_DC;
    return FAKE_PAINT_DC;
}

BOOL EndPaint(HWND window, const PAINTSTRUCT* paint)
{
    RecordedCall* call = beginCall("EndPaint");
    addArg(call, (uintptr_t)window);
    addArg(call, (uintptr_t)paint);
    return TRUE;
}

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    RecordedCall* call = beginCall("DefWindowProcA");
    addArg(call, (uintptr_t)window);
    addArg(call, message);
    addArg(call, wParam);
    addArg(call, (uint64_t)lParam);
    // Creation goes on only after a nonzero answer, so a procedure that leaves WM_NCCREATE to this
    // function gets its window.
    if (message == WM_NCCREATE)
        return TRUE;
    // Closing destroys the window from inside this call, so the WM_DESTROY and WM_NCDESTROY
    // entries follow this one in the log. The log shows no DestroyWindow call for it.
    if (message == WM_CLOSE) {
        WindowEntry* entry = findWindow(window);
        if (entry)
            destroyHere(entry);
        return 0;
    }
    if (message == WM_DESTROY || message == WM_NCDESTROY || message == WM_SIZE || message == WM_MOVE)
        return 0;
    // Any other message gets the configured answer, which lets a test see whether a procedure
    // hands the default result back to its caller.
    return platformConfig()->defaultAnswer;
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    RecordedCall* call = beginCall("PostMessageA");
    addArg(call, (uintptr_t)window);
    addArg(call, message);
    addArg(call, wParam);
    addArg(call, (uint64_t)lParam);
    return TRUE;
}

void PostQuitMessage(int exitCode)
{
    addArg(beginCall("PostQuitMessage"), (uint64_t)(int64_t)exitCode);
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type)
{
    RecordedCall* call = beginCall("MessageBoxA");
    addArg(call, (uintptr_t)owner);
    addArg(call, type);
    addText(call, text);
    addText(call, caption);
    return platformConfig()->messageBoxAnswer;
}

// As Win32 answers a short buffer: as much of the path as fits with its terminator, the
// buffer's size as the length, and ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size)
{
    RecordedCall* call = beginCall("GetModuleFileNameA");
    addArg(call, (uintptr_t)module);
    addArg(call, size);
    const char* path = platformConfig()->modulePath;
    DWORD length = (DWORD)strlen(path);
    if (size == 0 || !buffer)
        return 0;
    // Strictly less, because the terminator needs a byte too: with a size of 260, a path of 259
    // characters fits and one of 260 is cut to 259.
    if (length < size) {
        memcpy(buffer, path, length + 1);
        lastError = 0;
        return length;
    }
    memcpy(buffer, path, size - 1);
    buffer[size - 1] = 0;
    lastError = ERROR_INSUFFICIENT_BUFFER;
    return size;
}

}
