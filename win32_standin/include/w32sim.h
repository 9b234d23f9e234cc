// The Linux stand-in's own face to the host and the tests: what Windows gets from the desktop
// (a user's keys, clicks, drags and close buttons, a message box's answer) and what a test may
// look at. None of these are Win32 names; the module never calls them.
#pragma once

// How the Linux stand-in answers where Win32 leaves the desktop to decide:
// - The frame is Windows' classic one: a thick frame 4 pixels a side, a dialog frame (so any
//   WS_CAPTION window, and every overlapped window, which Win32 gives a caption) 3, WS_BORDER 1;
//   a caption 19 pixels, 15 for a WS_EX_TOOLWINDOW. Menus take no room. AdjustWindowRectEx agrees.
// - CW_USEDEFAULT, as Wine: a child or popup gets 0; an overlapped window (0, 0) and 768x576,
//   3/4 of a 1024x768 desktop.
// - An overlapped window hears WM_SIZE and WM_MOVE at its first show (at once when created with
//   WS_VISIBLE), a child or popup right after WM_CREATE; both carry the client area.
// - Z-order, activation, focus and non-client painting are not kept and send no messages.
// - The update region is the whole client area or nothing.
// - SendMessageA and SetWindowPos to another thread's window wait until that thread gets, peeks
//   or sends a message and runs the call there; the caller serves messages sent to it meanwhile.
// - When a thread ends, its windows are forgotten without messages (their procedures may be
//   gone) and the observer hears W32SIM_WINDOW_DESTROYED for them.
// - An HMODULE is the address its image is loaded at, as on Windows.

#include "win32api.h"

#ifdef __cplusplus
extern "C" {
#endif

// Input as the platform delivers it: posted to the queue of the thread that owns the window.
// A key press posts WM_KEYDOWN (WM_SYSKEYDOWN while Alt is held), a release WM_KEYUP, with the
// lParam bits Win32 sets (repeat count 1, scan code, previous-state and transition bits).
BOOL w32simKeyDown(HWND window, UINT virtualKey, BOOL altHeld);
BOOL w32simKeyUp(HWND window, UINT virtualKey, BOOL altHeld);
// A left click at client coordinates: WM_LBUTTONDOWN then WM_LBUTTONUP.
BOOL w32simLeftClick(HWND window, int x, int y);
// The user drags the window so that its outer rectangle's top-left lands at (x, y).
BOOL w32simUserMove(HWND window, int x, int y);
// The user presses the close button: WM_SYSCOMMAND SC_CLOSE, which the default handling
// turns into WM_CLOSE and then DestroyWindow.
BOOL w32simUserClose(HWND window);

// MessageBoxA has no desktop here. By default it writes its caption and text to standard error
// and answers IDOK; a host or a test may answer instead. A null handler restores the default.
typedef int (*W32simMessageBoxHandler)(void* user, HWND owner, LPCSTR text, LPCSTR caption, UINT type);
void w32simSetMessageBoxHandler(W32simMessageBoxHandler handler, void* user);

// Faults a test can force: the next call of the named kind fails with the given last error.
typedef enum W32simFault {
    W32SIM_FAULT_REGISTER_CLASS = 1,
    W32SIM_FAULT_CREATE_WINDOW = 2,
} W32simFault;
void w32simFailNext(W32simFault fault, DWORD lastError);

// What a presenter (the live player's desktop) or a test may learn about the windows.
typedef enum W32simWindowEvent {
    W32SIM_WINDOW_CREATED = 1,
    W32SIM_WINDOW_MOVED = 2,
    W32SIM_WINDOW_DESTROYED = 3,
} W32simWindowEvent;
typedef void (*W32simWindowObserver)(void* user, HWND window, W32simWindowEvent event);
void w32simSetWindowObserver(W32simWindowObserver observer, void* user);

typedef struct W32simWindowInfo {
    char className[256];
    char title[256];
    DWORD style;
    DWORD exStyle;
    HWND owner;
    HINSTANCE instance;
    RECT rect;          // outer rectangle, screen coordinates
    DWORD threadId;     // the creating thread
} W32simWindowInfo;
BOOL w32simGetWindowInfo(HWND window, W32simWindowInfo* info);

int w32simWindowCount(void);   // windows that exist, all threads
int w32simClassCount(void);    // registered classes, all instances
int w32simQueueLength(void);   // posted messages (WM_QUIT included) waiting for the calling thread

#ifdef __cplusplus
}
#endif
