// Painting: the update state of each window, BeginPaint/EndPaint, invalidation. Nothing is drawn;
// the update region is the whole client area or nothing, and the device context is a token.
#include <string.h>

#include "window_manager_internal.h"

namespace {

// A fake device context: never null, never a window handle (those are multiples of 4).
HDC paintContextFor(HWND window) { return reinterpret_cast<HDC>(reinterpret_cast<uintptr_t>(window) | 2); }

bool passesPaintFilter(HWND window, HWND filter) {
    if (!filter) return true;
    if (filter == reinterpret_cast<HWND>(-1)) return false;
    return isSameOrChild(filter, window);
}

// Lock held: mark a window as needing WM_PAINT, if it can be seen.
void invalidateLocked(Window& window, bool erase) {
    if (!(window.style & WS_VISIBLE)) return;
    window.updatePending = true;
    if (erase) window.erasePending = true;
    wakeThreadLocked(window.threadId);
}

bool coversClient(const Window& window, const RECT* rect) {
    if (!rect) return true;
    return rect->left <= 0 && rect->top <= 0 && rect->right >= window.client.right - window.client.left &&
           rect->bottom >= window.client.bottom - window.client.top;
}

bool meetsClient(const Window& window, const RECT* rect) {
    if (!rect) return true;
    return rect->left < rect->right && rect->top < rect->bottom && rect->right > 0 && rect->bottom > 0 &&
           rect->left < window.client.right - window.client.left &&
           rect->top < window.client.bottom - window.client.top;
}

}  // namespace

HWND windowToPaint(DWORD threadId, HWND filter) {
    for (auto& [key, window] : windowTable())
        if (window->threadId == threadId && window->updatePending && (window->style & WS_VISIBLE) &&
            passesPaintFilter(window->handle, filter))
            return window->handle;
    return nullptr;
}

// Validates the window, then (when an erase is pending) sends WM_ERASEBKGND: fErase tells the
// caller that nobody erased.
extern "C" HDC WINAPI BeginPaint(HWND hWnd, PAINTSTRUCT* lpPaint) {
    WmLock lock(wmMutex());
    Window* window = findWindowOrFail(hWnd);
    if (!window) return nullptr;
    if (!lpPaint) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool erase = window->erasePending;
    window->updatePending = window->erasePending = false;
    RECT client = {0, 0, window->client.right - window->client.left, window->client.bottom - window->client.top};
    lock.unlock();

    HDC context = paintContextFor(hWnd);
    BOOL needsErase = FALSE;
    if (erase) needsErase = SendMessageA(hWnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(context), 0) == 0;
    memset(lpPaint, 0, sizeof *lpPaint);
    lpPaint->hdc = context;
    lpPaint->fErase = needsErase;
    lpPaint->rcPaint = client;
    return context;
}

extern "C" BOOL WINAPI EndPaint(HWND hWnd, const PAINTSTRUCT* lpPaint) { return TRUE; }

// A rectangle that meets the client area invalidates all of it. A null window means every window.
extern "C" BOOL WINAPI InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase) {
    WmLock lock(wmMutex());
    if (!hWnd) {
        for (auto& [key, window] : windowTable()) invalidateLocked(*window, bErase);
        return TRUE;
    }
    Window* window = findWindowOrFail(hWnd);
    if (!window) return FALSE;
    if (meetsClient(*window, lpRect)) invalidateLocked(*window, bErase);
    return TRUE;
}

// Only a rectangle covering the whole client area (or none) validates it.
extern "C" BOOL WINAPI ValidateRect(HWND hWnd, const RECT* lpRect) {
    WmLock lock(wmMutex());
    Window* window = findWindowOrFail(hWnd);
    if (!window) return FALSE;
    if (coversClient(*window, lpRect)) window->updatePending = window->erasePending = false;
    return TRUE;
}
