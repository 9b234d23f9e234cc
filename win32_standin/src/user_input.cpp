// The user's input as the desktop delivers it: keys with Win32's lParam bits, clicks, drags and
// the close button, and TranslateMessage's keys-to-characters.
//
// A key message's lParam: bits 0-15 the repeat count (1), 16-23 the scan code, 24 the extended-key
// flag, 29 the context code (Alt held), 30 the previous key state (down before), 31 the transition
// (1 for a release).
#include "window_manager_internal.h"

namespace {

struct InputState {
    bool keyDown[256] = {};
    POINT cursor = {0, 0};  // screen coordinates of the last click
};

InputState& inputState() {
    static InputState* state = new InputState;
    return *state;
}

struct ScanCode {
    UINT virtualKey;
    BYTE scanCode;   // set 1, as the keyboard sends it
    bool extended;
};

constexpr ScanCode scanCodes[] = {
    {VK_BACK, 0x0E, false}, {VK_TAB, 0x0F, false}, {VK_RETURN, 0x1C, false}, {VK_SHIFT, 0x2A, false},
    {VK_CONTROL, 0x1D, false}, {VK_MENU, 0x38, false}, {VK_ESCAPE, 0x01, false}, {VK_SPACE, 0x39, false},
    {VK_LEFT, 0x4B, true}, {VK_UP, 0x48, true}, {VK_RIGHT, 0x4D, true}, {VK_DOWN, 0x50, true},
    {'0', 0x0B, false}, {'1', 0x02, false}, {'2', 0x03, false}, {'3', 0x04, false}, {'4', 0x05, false},
    {'5', 0x06, false}, {'6', 0x07, false}, {'7', 0x08, false}, {'8', 0x09, false}, {'9', 0x0A, false},
    {'A', 0x1E, false}, {'B', 0x30, false}, {'C', 0x2E, false}, {'D', 0x20, false}, {'E', 0x12, false},
    {'F', 0x21, false}, {'G', 0x22, false}, {'H', 0x23, false}, {'I', 0x17, false}, {'J', 0x24, false},
    {'K', 0x25, false}, {'L', 0x26, false}, {'M', 0x32, false}, {'N', 0x31, false}, {'O', 0x18, false},
    {'P', 0x19, false}, {'Q', 0x10, false}, {'R', 0x13, false}, {'S', 0x1F, false}, {'T', 0x14, false},
    {'U', 0x16, false}, {'V', 0x2F, false}, {'W', 0x11, false}, {'X', 0x2D, false}, {'Y', 0x15, false},
    {'Z', 0x2C, false},
    {VK_F1, 0x3B, false}, {VK_F1 + 1, 0x3C, false}, {VK_F1 + 2, 0x3D, false}, {VK_F4, 0x3E, false},
    {VK_F1 + 4, 0x3F, false}, {VK_F1 + 5, 0x40, false}, {VK_F1 + 6, 0x41, false}, {VK_F1 + 7, 0x42, false},
    {VK_F1 + 8, 0x43, false}, {VK_F10, 0x44, false},
};

LPARAM keyFlags(UINT virtualKey) {
    for (const ScanCode& key : scanCodes)
        if (key.virtualKey == virtualKey) return LPARAM(key.scanCode) << 16 | (key.extended ? LPARAM(1) << 24 : 0);
    return 0;  // a key this keyboard has no scan code for
}

constexpr LPARAM altBit = LPARAM(1) << 29;
constexpr LPARAM previousStateBit = LPARAM(1) << 30;
constexpr LPARAM transitionBit = LPARAM(1) << 31;

// Alt itself and F10 are system keys even without Alt held, as Windows sends them.
bool isSystemKey(UINT virtualKey, BOOL altHeld) { return altHeld || virtualKey == VK_MENU || virtualKey == VK_F10; }

// Lock held: post one input message to the window's thread, stamped with the cursor.
BOOL postInputLocked(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* found = findWindowOrFail(window);
    if (!found) return FALSE;
    MSG posted = {window, message, wParam, lParam, 0, {0, 0}};
    stampMessage(posted);
    return postLocked(found->threadId, posted);
}

BOOL key(HWND window, UINT virtualKey, BOOL altHeld, bool down) {
    if (virtualKey == 0 || virtualKey > 0xFE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    WmLock lock(wmMutex());
    // The keyboard's state follows the key even when no window is there to hear it.
    bool wasDown = inputState().keyDown[virtualKey];
    inputState().keyDown[virtualKey] = down;
    if (!findWindowOrFail(window)) return FALSE;
    LPARAM lParam = 1 | keyFlags(virtualKey);
    if (altHeld || (virtualKey == VK_MENU && down)) lParam |= altBit;
    if (down && wasDown) lParam |= previousStateBit;  // an auto-repeat
    if (!down) lParam |= previousStateBit | transitionBit;
    bool system = isSystemKey(virtualKey, altHeld);
    UINT message = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
    return postInputLocked(window, message, virtualKey, lParam);
}

// The character a key gives with the current Shift and Ctrl state, or 0 for none.
WPARAM characterFor(UINT virtualKey) {
    const InputState& state = inputState();
    if (virtualKey >= 'A' && virtualKey <= 'Z') {
        if (state.keyDown[VK_CONTROL]) return virtualKey - 'A' + 1;
        return state.keyDown[VK_SHIFT] ? virtualKey : virtualKey - 'A' + 'a';
    }
    if (virtualKey >= '0' && virtualKey <= '9') return virtualKey;
    switch (virtualKey) {
    case VK_SPACE: return ' ';
    case VK_RETURN: return '\r';
    case VK_ESCAPE: return 0x1B;
    case VK_BACK: return 0x08;
    case VK_TAB: return '\t';
    default: return 0;
    }
}

}  // namespace

POINT cursorPosition() { return inputState().cursor; }

extern "C" BOOL w32simKeyDown(HWND window, UINT virtualKey, BOOL altHeld) { return key(window, virtualKey, altHeld, true); }

extern "C" BOOL w32simKeyUp(HWND window, UINT virtualKey, BOOL altHeld) { return key(window, virtualKey, altHeld, false); }

extern "C" BOOL w32simLeftClick(HWND window, int x, int y) {
    WmLock lock(wmMutex());
    Window* found = findWindowOrFail(window);
    if (!found) return FALSE;
    inputState().cursor = POINT{found->client.left + x, found->client.top + y};
    LPARAM where = MAKELPARAM(x, y);
    return postInputLocked(window, WM_LBUTTONDOWN, MK_LBUTTON, where) &&
           postInputLocked(window, WM_LBUTTONUP, 0, where);
}

// The end of a drag: SetWindowPos on the window's thread, at once when that is the caller's,
// else when that thread next takes its messages.
extern "C" BOOL w32simUserMove(HWND window, int x, int y) {
    WmLock lock(wmMutex());
    Window* found = findWindowOrFail(window);
    if (!found) return FALSE;
    Window* parent = found->parent ? findWindow(found->parent) : nullptr;
    if (parent) {  // a child is placed in its parent's client coordinates
        x -= parent->client.left;
        y -= parent->client.top;
    }
    DWORD owner = found->threadId;
    lock.unlock();
    const UINT flags = SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE;
    if (owner == currentThreadId()) return setWindowPosHere(window, x, y, 0, 0, flags);
    runOnThread(owner, [=] { return LRESULT(setWindowPosHere(window, x, y, 0, 0, flags)); }, false);
    return TRUE;
}

// The close button: WM_SYSCOMMAND SC_CLOSE, with the screen point of the button in lParam.
extern "C" BOOL w32simUserClose(HWND window) {
    WmLock lock(wmMutex());
    Window* found = findWindowOrFail(window);
    if (!found) return FALSE;
    POINT button = {found->client.right - 8, (found->rect.top + found->client.top) / 2};  // in the caption
    return postInputLocked(window, WM_SYSCOMMAND, SC_CLOSE, MAKELPARAM(button.x, button.y));
}

// A key press that gives a character posts WM_CHAR (WM_SYSCHAR with Alt) with the same lParam.
// As Win32 documents it, every key message answers TRUE, whether or not it gave a character.
extern "C" BOOL WINAPI TranslateMessage(const MSG* lpMsg) {
    if (!lpMsg) return FALSE;
    switch (lpMsg->message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
        WmLock lock(wmMutex());
        WPARAM character = characterFor(UINT(lpMsg->wParam));
        lock.unlock();
        if (character)
            PostMessageA(lpMsg->hwnd, lpMsg->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR, character, lpMsg->lParam);
        return TRUE;
    }
    case WM_KEYUP:
    case WM_SYSKEYUP:
        return TRUE;
    default:
        return FALSE;
    }
}
