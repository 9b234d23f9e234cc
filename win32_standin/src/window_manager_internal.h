// What the stand-in's files share: the one lock, the window and class records, the queues.
//
// Locking rule, kept by every file: wmMutex() guards every record below. It is never held while
// a window procedure, an observer or a message box handler runs; whoever drops it to make such a
// call looks the window up again afterwards, since the procedure may have destroyed it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "w32sim.h"
#include "win32api.h"

using WmLock = std::unique_lock<std::mutex>;
std::mutex& wmMutex();

// ---- window_class.cpp --------------------------------------------------------------------------

struct WindowClass {
    std::string name;        // copied from lpszClassName
    ATOM atom;               // one atom per name, whatever the instance
    HINSTANCE instance;
    UINT style;
    WNDPROC proc;
    int classExtra;
    int windowExtra;
    HBRUSH background;
    int windowCount;         // windows of the class that exist; unregistering needs 0
};

// The class CreateWindowExA and UnregisterClassA mean by (name or integer atom, instance):
// one registered under that instance, a CS_GLOBALCLASS one, or, for a null instance, any.
// Lock held.
WindowClass* findClass(LPCSTR nameOrAtom, HINSTANCE instance);

// ---- window_manager.cpp ------------------------------------------------------------------------

struct Window {
    HWND handle;
    WindowClass* windowClass;
    std::string title;
    DWORD style;
    DWORD exStyle;
    HWND parent;             // WS_CHILD windows only
    HWND owner;              // top-level windows only: the root of CreateWindowExA's parent argument
    HINSTANCE instance;
    HMENU menu;              // a child's id
    WNDPROC proc;
    LONG_PTR userData;
    std::vector<unsigned char> extraBytes;
    RECT rect;               // outer rectangle, screen coordinates
    RECT client;             // client rectangle, screen coordinates
    DWORD threadId;          // the creating thread: it alone receives the window's messages
    bool needSize;           // overlapped and never shown: the first show sends WM_SIZE, WM_MOVE
    bool updatePending;      // needs WM_PAINT (the update region is the whole client or nothing)
    bool erasePending;       // BeginPaint sends WM_ERASEBKGND first
    bool destroying;         // DestroyWindow has begun
    bool announced;          // the observer was told W32SIM_WINDOW_CREATED
};

// Windows by handle; handles only grow, so this is also creation order. Lock held.
using WindowTable = std::map<uintptr_t, std::unique_ptr<Window>>;
WindowTable& windowTable();
Window* findWindow(HWND window);
// findWindow for an API call: a handle that names no window sets ERROR_INVALID_WINDOW_HANDLE.
Window* findWindowOrFail(HWND window);
// The top-level window a window belongs to (itself when it is top-level). Lock held.
Window* rootWindow(Window* window);
// Is `window` the same as or a descendant (by WS_CHILD parentage) of `ancestor`? Lock held.
bool isSameOrChild(HWND ancestor, HWND window);
// The client origin as WM_MOVE reports it: in the parent's client coordinates, or the screen's.
POINT clientOriginInParent(const Window& window);

// Set a window's text, as the default handling of WM_NCCREATE does. Takes the lock.
void setWindowTitle(HWND window, LPCSTR title);
// Tell the observer, if one is installed, outside the lock.
void notifyObserver(HWND window, W32simWindowEvent event);
// Forget, without messages, every window of a thread that ends; returns those the observer knew.
std::vector<HWND> dropThreadWindows(DWORD threadId);

// ---- window_pos.cpp ----------------------------------------------------------------------------

// The frame this stand-in draws around a client area (see window_pos.cpp for the sizes).
RECT frameInsets(DWORD style, DWORD exStyle);
// SetWindowPos on the window's own thread, the caller's thread being it.
BOOL setWindowPosHere(HWND window, int x, int y, int cx, int cy, UINT flags);

// ---- thread_time.cpp ---------------------------------------------------------------------------

DWORD currentThreadId();

// ---- message_queue.cpp -------------------------------------------------------------------------

// Call a window's procedure on the calling thread, which must be the window's. 0 when the
// window is gone.
LRESULT callProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Run `work` on another thread's message loop: it runs when that thread next gets, peeks or
// sends a message. With `wait` the caller blocks until then (serving messages sent to its own
// thread meanwhile) and gets the result; without, it returns 0 at once. 0 when the thread has
// no queue or ends first.
LRESULT runOnThread(DWORD threadId, std::function<LRESULT()> work, bool wait);
// Lock held: make sure the calling thread has a queue (and is cleaned up when it ends).
void ensureQueueLocked();
// Lock held: append a posted message to a thread's queue; FALSE when the thread has none.
bool postLocked(DWORD threadId, const MSG& message);
// Lock held: drop the posted messages for a window that is going away.
void purgeWindowMessagesLocked(HWND window);
// Lock held: wake a thread blocked in GetMessageA (new paint, new message).
void wakeThreadLocked(DWORD threadId);
// Lock held: the screen point and tick a posted or synthesized message is stamped with.
void stampMessage(MSG& message);

// ---- paint.cpp ---------------------------------------------------------------------------------

// Lock held: the first window of the thread that needs WM_PAINT and passes the filter, or null.
HWND windowToPaint(DWORD threadId, HWND filter);

// ---- user_input.cpp ----------------------------------------------------------------------------

POINT cursorPosition();      // where the last injected click happened, screen coordinates

// ---- fault_injection.cpp -----------------------------------------------------------------------

// TRUE once for each w32simFailNext of that kind, with the last error to report.
bool takeFault(W32simFault fault, DWORD* lastError);
