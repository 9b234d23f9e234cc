// Windows: creation with Win32's message sequence, destruction, and what can be read of them.
#include <string.h>

#include <algorithm>

#include "window_manager_internal.h"

namespace {

struct WindowManager {
    WindowTable windows;
    uintptr_t nextHandle = 0x10020;  // never reused: a destroyed handle stays invalid
    W32simWindowObserver observer = nullptr;
    void* observerUser = nullptr;
};

WindowManager& windowManager() {
    static WindowManager* manager = new WindowManager;  // never destroyed: threads outlive statics
    return *manager;
}

// The desktop CW_USEDEFAULT sizes against: an overlapped window then gets 3/4 of it, as Wine.
constexpr int screenWidth = 1024;
constexpr int screenHeight = 768;

bool isChildStyle(DWORD style) { return (style & (WS_CHILD | WS_POPUP)) == WS_CHILD; }

HWND toHandle(uintptr_t value) { return reinterpret_cast<HWND>(value); }
uintptr_t toKey(HWND window) { return reinterpret_cast<uintptr_t>(window); }

// Lock held: the windows whose parent (or, with `owned`, owner) is `window`, in creation order.
std::vector<HWND> relatives(HWND window, bool owned) {
    std::vector<HWND> found;
    for (auto& [key, other] : windowTable())
        if ((owned ? other->owner : other->parent) == window) found.push_back(other->handle);
    return found;
}

// Lock held: forget a window now. The observer is told by the caller, outside the lock.
void eraseWindow(Window* window) {
    window->windowClass->windowCount--;
    purgeWindowMessagesLocked(window->handle);
    for (auto& [key, other] : windowTable())
        if (other->owner == window->handle) other->owner = nullptr;
    windowTable().erase(toKey(window->handle));
}

// Lock held: forget a window and all its descendants without a message; collects the handles
// the observer knew.
void eraseSilently(HWND handle, std::vector<HWND>& announced) {
    for (HWND child : relatives(handle, false)) eraseSilently(child, announced);
    Window* window = findWindow(handle);
    if (!window) return;
    if (window->announced) announced.push_back(handle);
    eraseWindow(window);
}

bool stillExists(HWND window) {
    WmLock lock(wmMutex());
    return findWindow(window) != nullptr;
}

// WM_SIZE then WM_MOVE with the client area's size and its origin in the parent's coordinates.
void sendSizeAndMove(HWND handle) {
    WmLock lock(wmMutex());
    Window* window = findWindow(handle);
    if (!window) return;
    LPARAM size = MAKELPARAM(window->client.right - window->client.left,
                             window->client.bottom - window->client.top);
    POINT origin = clientOriginInParent(*window);
    lock.unlock();
    callProcedure(handle, WM_SIZE, SIZE_RESTORED, size);
    if (stillExists(handle)) callProcedure(handle, WM_MOVE, 0, MAKELPARAM(origin.x, origin.y));
}

// ShowWindow(SW_SHOW) for a window that is still hidden, as CreateWindowExA calls it.
void showWindowHere(HWND handle) {
    callProcedure(handle, WM_SHOWWINDOW, TRUE, 0);
    if (!stillExists(handle)) return;
    setWindowPosHere(handle, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOSIZE | SWP_NOMOVE);
    WmLock lock(wmMutex());
    Window* window = findWindow(handle);
    if (!window || !window->needSize) return;
    window->needSize = false;
    lock.unlock();
    sendSizeAndMove(handle);
}

// WM_DESTROY to the window, then to each of its children, parent before child.
void sendDestroyMessages(HWND handle) {
    callProcedure(handle, WM_DESTROY, 0, 0);
    WmLock lock(wmMutex());
    std::vector<HWND> children = relatives(handle, false);
    lock.unlock();
    for (HWND child : children)
        if (stillExists(child)) sendDestroyMessages(child);
}

// The last step of destruction: children first, then WM_NCDESTROY, then the handle is gone.
void destroyStorage(HWND handle) {
    WmLock lock(wmMutex());
    std::vector<HWND> children = relatives(handle, false);
    std::vector<HWND> announced;
    for (HWND child : children) {
        Window* window = findWindow(child);
        // A child on another thread gets no message here: its procedure may only run there.
        if (window && window->threadId != currentThreadId()) eraseSilently(child, announced);
    }
    lock.unlock();
    for (HWND child : children)
        if (stillExists(child)) destroyStorage(child);
    callProcedure(handle, WM_NCDESTROY, 0, 0);
    lock.lock();
    if (Window* window = findWindow(handle)) {
        if (window->announced) announced.push_back(handle);
        eraseWindow(window);
    }
    lock.unlock();
    for (HWND gone : announced) notifyObserver(gone, W32SIM_WINDOW_DESTROYED);
}

// Owned windows go before their owner: those of this thread are destroyed, the others let go.
void destroyOwnedWindows(HWND owner) {
    for (;;) {
        WmLock lock(wmMutex());
        HWND next = nullptr;
        for (HWND owned : relatives(owner, true)) {
            Window* window = findWindow(owned);
            if (window->threadId != currentThreadId()) window->owner = nullptr;
            else if (!window->destroying && !next) next = owned;
        }
        lock.unlock();
        if (!next) return;
        DestroyWindow(next);
    }
}

// Win32 keeps window coordinates within 16 bits: a side from 0 to 32767, a position from
// -32768 to 32767, so no edge computed from them can overflow.
void clampSize(int& width, int& height) {
    width = std::clamp(width, 0, 32767);
    height = std::clamp(height, 0, 32767);
}

void clampPosition(int& x, int& y) {
    x = std::clamp(x, -32768, 32767);
    y = std::clamp(y, -32768, 32767);
}

RECT deflate(const RECT& outer, const RECT& insets) {
    RECT inner = {outer.left + insets.left, outer.top + insets.top, outer.right - insets.right,
                  outer.bottom - insets.bottom};
    inner.right = std::max(inner.right, inner.left);
    inner.bottom = std::max(inner.bottom, inner.top);
    return inner;
}

void copyText(char* destination, size_t size, const std::string& text) {
    snprintf(destination, size, "%s", text.c_str());
}

}  // namespace

std::mutex& wmMutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

WindowTable& windowTable() { return windowManager().windows; }

Window* findWindow(HWND window) {
    auto found = windowTable().find(toKey(window));
    return found == windowTable().end() ? nullptr : found->second.get();
}

Window* findWindowOrFail(HWND window) {
    Window* found = findWindow(window);
    if (!found) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return found;
}

Window* rootWindow(Window* window) {
    while (window && window->parent) {
        Window* parent = findWindow(window->parent);
        if (!parent) break;
        window = parent;
    }
    return window;
}

bool isSameOrChild(HWND ancestor, HWND window) {
    for (Window* w = findWindow(window); w; w = w->parent ? findWindow(w->parent) : nullptr)
        if (w->handle == ancestor) return true;
    return false;
}

POINT clientOriginInParent(const Window& window) {
    POINT origin = {window.client.left, window.client.top};
    if (Window* parent = window.parent ? findWindow(window.parent) : nullptr) {
        origin.x -= parent->client.left;
        origin.y -= parent->client.top;
    }
    return origin;
}

void notifyObserver(HWND window, W32simWindowEvent event) {
    WmLock lock(wmMutex());
    W32simWindowObserver observer = windowManager().observer;
    void* user = windowManager().observerUser;
    lock.unlock();
    if (observer) observer(user, window, event);
}

std::vector<HWND> dropThreadWindows(DWORD threadId) {
    std::vector<HWND> mine, announced;
    for (auto& [key, window] : windowTable())
        if (window->threadId == threadId) mine.push_back(window->handle);
    for (HWND handle : mine) eraseSilently(handle, announced);
    return announced;
}

extern "C" HWND WINAPI CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName,
                                       DWORD dwStyle, int X, int Y, int nWidth, int nHeight,
                                       HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                                       LPVOID lpParam) {
    DWORD faultError;
    if (takeFault(W32SIM_FAULT_CREATE_WINDOW, &faultError)) {
        SetLastError(faultError);
        return nullptr;
    }
    WmLock lock(wmMutex());
    WindowClass* windowClass = findClass(lpClassName, hInstance);
    if (!windowClass) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    bool child = isChildStyle(dwStyle);
    Window* parent = nullptr;
    if (hWndParent && !(parent = findWindowOrFail(hWndParent))) return nullptr;
    if (child && !parent) {
        SetLastError(ERROR_TLW_WITH_WSCHILD);
        return nullptr;
    }

    // Win32 corrects the stored styles: every top-level window clips its siblings, an overlapped
    // one always has a caption, and a dialog or thick frame brings the window edge. WS_VISIBLE
    // is set by the show at the end, so the window is hidden while it is being created.
    DWORD style = dwStyle & ~WS_VISIBLE;
    if (!child) {
        style |= WS_CLIPSIBLINGS;
        if (!(style & WS_POPUP)) style |= WS_CAPTION;
    }
    DWORD exStyle = dwExStyle & ~WS_EX_WINDOWEDGE;
    if (style & (WS_DLGFRAME | WS_THICKFRAME)) exStyle |= WS_EX_WINDOWEDGE;

    // CW_USEDEFAULT as Wine resolves it: a child or popup gets 0, an overlapped window the
    // desktop's corner and 3/4 of the desktop.
    bool overlapped = !(dwStyle & (WS_CHILD | WS_POPUP));
    if (!overlapped) {
        if (X == CW_USEDEFAULT) X = Y = 0;
        if (nWidth == CW_USEDEFAULT) nWidth = nHeight = 0;
    } else {
        if (X == CW_USEDEFAULT) X = Y = 0;
        clampPosition(X, Y); // the default size is measured from it
        if (nWidth == CW_USEDEFAULT) {
            nWidth = screenWidth * 3 / 4 - X;
            nHeight = screenHeight * 3 / 4 - Y;
        } else if (nHeight == CW_USEDEFAULT) {
            nHeight = screenHeight * 3 / 4 - Y;
        }
    }
    clampPosition(X, Y);
    clampSize(nWidth, nHeight);
    POINT origin = {0, 0};
    if (child) origin = {parent->client.left, parent->client.top};

    auto window = std::make_unique<Window>();
    HWND handle = toHandle(windowManager().nextHandle);
    windowManager().nextHandle += 4;
    window->handle = handle;
    window->windowClass = windowClass;
    window->style = style;
    window->exStyle = exStyle;
    window->parent = child ? hWndParent : nullptr;
    window->owner = (!child && parent) ? rootWindow(parent)->handle : nullptr;
    window->instance = hInstance;
    window->menu = hMenu;
    window->proc = windowClass->proc;
    window->userData = 0;
    window->extraBytes.assign(size_t(windowClass->windowExtra), 0);
    window->rect = {origin.x + X, origin.y + Y, origin.x + X + nWidth, origin.y + Y + nHeight};
    window->client = deflate(window->rect, frameInsets(style, exStyle));
    window->threadId = currentThreadId();
    window->needSize = overlapped;
    window->updatePending = window->erasePending = false;
    window->destroying = window->announced = false;
    windowClass->windowCount++;
    ensureQueueLocked();
    windowTable().emplace(toKey(handle), std::move(window));
    lock.unlock();

    CREATESTRUCTA create = {lpParam, hInstance, hMenu, hWndParent, nHeight, nWidth, Y, X,
                            LONG(dwStyle), lpWindowName, lpClassName, dwExStyle};
    // NCCREATE refused: the window only hears WM_NCDESTROY. CREATE refused (-1): it is destroyed
    // as DestroyWindow does it. Either way nothing of it is left.
    if (!callProcedure(handle, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create))) {
        if (stillExists(handle)) destroyStorage(handle);
        return nullptr;
    }
    if (!stillExists(handle)) return nullptr;
    if (callProcedure(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
        if (stillExists(handle)) DestroyWindow(handle);
        return nullptr;
    }
    if (!stillExists(handle)) return nullptr;
    // A child or popup hears its size and place now; an overlapped window at its first show.
    if (!overlapped) sendSizeAndMove(handle);
    if ((dwStyle & WS_VISIBLE) && stillExists(handle)) showWindowHere(handle);

    lock.lock();
    Window* created = findWindow(handle);
    if (!created) return nullptr;
    created->announced = true;
    lock.unlock();
    notifyObserver(handle, W32SIM_WINDOW_CREATED);
    return handle;
}

extern "C" BOOL WINAPI DestroyWindow(HWND hWnd) {
    WmLock lock(wmMutex());
    Window* window = findWindowOrFail(hWnd);
    if (!window) return FALSE;
    if (window->threadId != currentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (window->destroying) return TRUE;  // called again from inside its own destruction
    window->destroying = true;
    bool child = isChildStyle(window->style);
    bool visible = (window->style & WS_VISIBLE) != 0;
    lock.unlock();

    // Hide first: only a child hears WM_SHOWWINDOW for it.
    if (visible) {
        if (child) callProcedure(hWnd, WM_SHOWWINDOW, FALSE, 0);
        if (stillExists(hWnd))
            setWindowPosHere(hWnd, 0, 0, 0, 0,
                             SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        if (!stillExists(hWnd)) return TRUE;
    }
    if (!child) destroyOwnedWindows(hWnd);
    if (!stillExists(hWnd)) return TRUE;
    sendDestroyMessages(hWnd);
    if (stillExists(hWnd)) destroyStorage(hWnd);
    return TRUE;
}

extern "C" BOOL WINAPI IsWindow(HWND hWnd) { return stillExists(hWnd) ? TRUE : FALSE; }

extern "C" BOOL WINAPI GetWindowRect(HWND hWnd, RECT* lpRect) {
    WmLock lock(wmMutex());
    Window* window = findWindowOrFail(hWnd);
    if (!window) return FALSE;
    if (!lpRect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpRect = window->rect;
    return TRUE;
}

extern "C" BOOL WINAPI GetClientRect(HWND hWnd, RECT* lpRect) {
    WmLock lock(wmMutex());
    Window* window = findWindowOrFail(hWnd);
    if (!window) return FALSE;
    if (!lpRect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpRect = {0, 0, window->client.right - window->client.left,
               window->client.bottom - window->client.top};
    return TRUE;
}

extern "C" int WINAPI GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount) {
    WmLock lock(wmMutex());
    Window* window = findWindowOrFail(hWnd);
    if (!window) return 0;
    if (!lpString || nMaxCount <= 0) return 0;
    size_t length = std::min(window->title.size(), size_t(nMaxCount - 1));
    memcpy(lpString, window->title.data(), length);
    lpString[length] = '\0';
    return int(length);
}

extern "C" LONG_PTR WINAPI GetWindowLongPtrA(HWND hWnd, int nIndex) {
    WmLock lock(wmMutex());
    Window* window = findWindowOrFail(hWnd);
    if (!window) return 0;
    switch (nIndex) {
    case GWL_STYLE: return LONG_PTR(window->style);  // zero-extended, as Wine answers
    case GWL_EXSTYLE: return LONG_PTR(window->exStyle);
    case GWLP_USERDATA: return window->userData;
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(window->proc);
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(window->instance);
    case GWLP_HWNDPARENT:  // a child's parent, a top-level window's owner
        return reinterpret_cast<LONG_PTR>(window->parent ? window->parent : window->owner);
    case GWLP_ID: return reinterpret_cast<LONG_PTR>(window->menu);
    default: break;
    }
    if (nIndex >= 0 && size_t(nIndex) + sizeof(LONG_PTR) <= window->extraBytes.size()) {
        LONG_PTR value;
        memcpy(&value, window->extraBytes.data() + nIndex, sizeof value);
        return value;
    }
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
}

// Styles change without WM_STYLECHANGING/WM_STYLECHANGED here, and the frame follows only at the
// next SetWindowPos (as Win32 wants SWP_FRAMECHANGED for it).
extern "C" LONG_PTR WINAPI SetWindowLongPtrA(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
    WmLock lock(wmMutex());
    Window* window = findWindowOrFail(hWnd);
    if (!window) return 0;
    LONG_PTR previous;
    switch (nIndex) {
    case GWL_STYLE:
        previous = LONG_PTR(window->style);
        window->style = DWORD(dwNewLong);
        return previous;
    case GWL_EXSTYLE:
        previous = LONG_PTR(window->exStyle);
        window->exStyle = DWORD(dwNewLong);
        return previous;
    case GWLP_USERDATA:
        previous = window->userData;
        window->userData = dwNewLong;
        return previous;
    case GWLP_WNDPROC:  // subclassing: only the window's own thread may
        if (window->threadId != currentThreadId()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return 0;
        }
        previous = reinterpret_cast<LONG_PTR>(window->proc);
        window->proc = reinterpret_cast<WNDPROC>(dwNewLong);
        return previous;
    case GWLP_HINSTANCE:
        previous = reinterpret_cast<LONG_PTR>(window->instance);
        window->instance = reinterpret_cast<HINSTANCE>(dwNewLong);
        return previous;
    case GWLP_HWNDPARENT:  // a top-level window's owner; a child's parent is not changed so
        if (window->parent) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        previous = reinterpret_cast<LONG_PTR>(window->owner);
        window->owner = reinterpret_cast<HWND>(dwNewLong);
        return previous;
    case GWLP_ID:
        previous = reinterpret_cast<LONG_PTR>(window->menu);
        window->menu = reinterpret_cast<HMENU>(dwNewLong);
        return previous;
    default: break;
    }
    if (nIndex >= 0 && size_t(nIndex) + sizeof(LONG_PTR) <= window->extraBytes.size()) {
        memcpy(&previous, window->extraBytes.data() + nIndex, sizeof previous);
        memcpy(window->extraBytes.data() + nIndex, &dwNewLong, sizeof dwNewLong);
        return previous;
    }
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
}

// The text WM_NCCREATE's default handling gives the window (DefWindowProcA calls it).
void setWindowTitle(HWND handle, LPCSTR title) {
    WmLock lock(wmMutex());
    if (Window* window = findWindow(handle)) window->title = title ? title : "";
}

extern "C" void w32simSetWindowObserver(W32simWindowObserver observer, void* user) {
    WmLock lock(wmMutex());
    windowManager().observer = observer;
    windowManager().observerUser = user;
}

extern "C" BOOL w32simGetWindowInfo(HWND window, W32simWindowInfo* info) {
    WmLock lock(wmMutex());
    Window* found = findWindowOrFail(window);
    if (!found) return FALSE;
    if (!info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    copyText(info->className, sizeof info->className, found->windowClass->name);
    copyText(info->title, sizeof info->title, found->title);
    info->style = found->style;
    info->exStyle = found->exStyle;
    info->owner = found->owner;
    info->instance = found->instance;
    info->rect = found->rect;
    info->threadId = found->threadId;
    return TRUE;
}

extern "C" int w32simWindowCount(void) {
    WmLock lock(wmMutex());
    return int(windowTable().size());
}
