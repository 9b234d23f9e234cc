// Window placement: the frame around the client area, SetWindowPos and MoveWindow.
//
// The frame is Windows' classic one, drawn by nobody: a thick (sizing) frame is 4 pixels on each
// side, a dialog frame (WS_DLGFRAME, so every WS_CAPTION window) 3, a plain WS_BORDER 1, and a
// caption adds 19 pixels above the client area, 15 for a WS_EX_TOOLWINDOW. Menus take no room.
// So the control window (a 288x256 tool window with a caption) has a 282x235 client area whose
// top-left lies 3 pixels right of and 18 below its outer top-left.
// Z-order is not kept: every placement behaves as if it left the window where it was in it.
#include <algorithm>

#include "window_manager_internal.h"

namespace {

constexpr int thickFrame = 4;
constexpr int dialogFrame = 3;
constexpr int thinBorder = 1;
constexpr int captionHeight = 19;
constexpr int toolCaptionHeight = 15;

// What has to change for WM_WINDOWPOSCHANGED to be sent, as Wine decides it.
constexpr UINT noPositionChange =
    SWP_NOSIZE | SWP_NOMOVE | SWP_NOCLIENTSIZE | SWP_NOCLIENTMOVE | SWP_NOZORDER;
constexpr UINT statusFlags = noPositionChange | SWP_FRAMECHANGED | SWP_HIDEWINDOW | SWP_SHOWWINDOW;

POINT parentClientOrigin(const Window& window) {
    Window* parent = window.parent ? findWindow(window.parent) : nullptr;
    return parent ? POINT{parent->client.left, parent->client.top} : POINT{0, 0};
}

void offset(RECT& rect, int dx, int dy) {
    rect.left += dx;
    rect.right += dx;
    rect.top += dy;
    rect.bottom += dy;
}

// Lock held: children keep their place in the parent, so they move with it on the screen.
void moveDescendants(HWND parent, int dx, int dy) {
    for (auto& [key, window] : windowTable()) {
        if (window->parent != parent) continue;
        offset(window->rect, dx, dy);
        offset(window->client, dx, dy);
        moveDescendants(window->handle, dx, dy);
    }
}

// Win32 keeps window coordinates within 16 bits (a position from -32768 to 32767, a side from
// 0 to 32767), so a placement far off the desktop stays representable and no edge overflows.
void clampPlacement(int& x, int& y, int& cx, int& cy) {
    x = std::clamp(x, -32768, 32767);
    y = std::clamp(y, -32768, 32767);
    cx = std::clamp(cx, 0, 32767);
    cy = std::clamp(cy, 0, 32767);
}

}  // namespace

RECT frameInsets(DWORD style, DWORD exStyle) {
    int border = 0;
    if (style & WS_THICKFRAME) border = thickFrame;
    else if (style & WS_DLGFRAME) border = dialogFrame;
    else if (style & WS_BORDER) border = thinBorder;
    int caption = 0;
    if ((style & WS_CAPTION) == WS_CAPTION)
        caption = (exStyle & WS_EX_TOOLWINDOW) ? toolCaptionHeight : captionHeight;
    return RECT{border, border + caption, border, border};
}

BOOL setWindowPosHere(HWND handle, int x, int y, int cx, int cy, UINT flags) {
    WmLock lock(wmMutex());
    Window* window = findWindowOrFail(handle);
    if (!window) return FALSE;
    POINT origin = parentClientOrigin(*window);
    clampPlacement(x, y, cx, cy);
    WINDOWPOS pos = {handle, nullptr, x, y, cx, cy, flags};
    if (flags & SWP_NOMOVE) {
        pos.x = window->rect.left - origin.x;
        pos.y = window->rect.top - origin.y;
    }
    if (flags & SWP_NOSIZE) {
        pos.cx = window->rect.right - window->rect.left;
        pos.cy = window->rect.bottom - window->rect.top;
    }
    lock.unlock();

    // The procedure may change the placement it is told of.
    if (!(flags & SWP_NOSENDCHANGING))
        callProcedure(handle, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));

    lock.lock();
    if (!(window = findWindowOrFail(handle))) return FALSE;
    origin = parentClientOrigin(*window);
    UINT applied = pos.flags;
    int newX = (applied & SWP_NOMOVE) ? window->rect.left - origin.x : pos.x;
    int newY = (applied & SWP_NOMOVE) ? window->rect.top - origin.y : pos.y;
    int newWidth = (applied & SWP_NOSIZE) ? window->rect.right - window->rect.left : std::max(pos.cx, 0);
    int newHeight = (applied & SWP_NOSIZE) ? window->rect.bottom - window->rect.top : std::max(pos.cy, 0);
    clampPlacement(newX, newY, newWidth, newHeight);
    RECT rect = {origin.x + newX, origin.y + newY, origin.x + newX + newWidth, origin.y + newY + newHeight};
    RECT insets = frameInsets(window->style, window->exStyle);
    RECT client = {rect.left + insets.left, rect.top + insets.top,
                   std::max(rect.right - insets.right, rect.left + insets.left),
                   std::max(rect.bottom - insets.bottom, rect.top + insets.top)};

    // Say in the flags what did not change, as the window manager does.
    if (rect.left == window->rect.left && rect.top == window->rect.top) applied |= SWP_NOMOVE;
    if (newWidth == window->rect.right - window->rect.left &&
        newHeight == window->rect.bottom - window->rect.top)
        applied |= SWP_NOSIZE;
    if (client.left == window->client.left && client.top == window->client.top) applied |= SWP_NOCLIENTMOVE;
    if (client.right - client.left == window->client.right - window->client.left &&
        client.bottom - client.top == window->client.bottom - window->client.top)
        applied |= SWP_NOCLIENTSIZE;
    bool visible = (window->style & WS_VISIBLE) != 0;
    if (visible) applied &= ~SWP_SHOWWINDOW;
    else applied &= ~SWP_HIDEWINDOW;

    bool moved = rect.left != window->rect.left || rect.top != window->rect.top ||
                 rect.right != window->rect.right || rect.bottom != window->rect.bottom;
    moveDescendants(handle, rect.left - window->rect.left, rect.top - window->rect.top);
    window->rect = rect;
    window->client = client;
    if (applied & SWP_SHOWWINDOW) {
        window->style |= WS_VISIBLE;
        window->updatePending = window->erasePending = true;
    } else if (applied & SWP_HIDEWINDOW) {
        window->style &= ~WS_VISIBLE;
        window->updatePending = window->erasePending = false;
    } else if (visible && !(applied & SWP_NOCLIENTSIZE) && !(applied & SWP_NOREDRAW)) {
        window->updatePending = window->erasePending = true;
    }
    pos.x = newX;
    pos.y = newY;
    pos.cx = newWidth;
    pos.cy = newHeight;
    pos.flags = applied;
    bool announced = window->announced;
    lock.unlock();

    if (moved && announced) notifyObserver(handle, W32SIM_WINDOW_MOVED);
    if ((applied & statusFlags) != noPositionChange)
        callProcedure(handle, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
    return TRUE;
}

// Another thread's window is placed on its own thread, and the caller waits for that thread
// to take its messages, as Win32's SetWindowPos does.
extern "C" BOOL WINAPI SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy,
                                    UINT uFlags) {
    WmLock lock(wmMutex());
    Window* window = findWindowOrFail(hWnd);
    if (!window) return FALSE;
    DWORD owner = window->threadId;
    lock.unlock();
    if (owner == currentThreadId()) return setWindowPosHere(hWnd, X, Y, cx, cy, uFlags);
    return BOOL(runOnThread(owner, [=] { return LRESULT(setWindowPosHere(hWnd, X, Y, cx, cy, uFlags)); }, true));
}

extern "C" BOOL WINAPI MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint) {
    return SetWindowPos(hWnd, nullptr, X, Y, nWidth, nHeight,
                        SWP_NOZORDER | SWP_NOACTIVATE | (bRepaint ? 0 : SWP_NOREDRAW));
}

// The outer rectangle for a client rectangle; bMenu adds nothing, since menus take no room here.
extern "C" BOOL WINAPI AdjustWindowRectEx(RECT* lpRect, DWORD dwStyle, BOOL bMenu, DWORD dwExStyle) {
    if (!lpRect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    RECT insets = frameInsets(dwStyle, dwExStyle);
    lpRect->left -= insets.left;
    lpRect->top -= insets.top;
    lpRect->right += insets.right;
    lpRect->bottom += insets.bottom;
    return TRUE;
}
