// Injected input: Win32's key-message lParam bits, clicks, drags, and characters from keys.
#include <thread>

#include "recorder.h"

namespace {

// Injects keys, clicks and drags through the w32sim calls, then checks either the raw queue or
// what the window procedure recorded. The bit table and the click test read queued messages before
// dispatch, the character table adds TranslateMessage, and the drag tests compare recorded
// sequences and window rectangles. Held keys persist from one injection to the next, so rows
// sharing a window depend on the presses and releases before them.
struct InputCase {
    const char* name;
    BOOL (*inject)(HWND window);
    std::vector<Step> expected;
};

// lParam: repeat count 1 | scan code << 16 | extended << 24 | Alt << 29 | was down << 30 | released << 31.
const InputCase inputCases[] = {
    {"a press", [](HWND w) -> BOOL { return w32simKeyDown(w, 'A', FALSE); }, {{0, WM_KEYDOWN, 'A', 0x001E0001}}},
    {"an auto-repeat", [](HWND w) -> BOOL { return w32simKeyDown(w, 'A', FALSE); }, {{0, WM_KEYDOWN, 'A', 0x401E0001}}},
    {"the release", [](HWND w) -> BOOL { return w32simKeyUp(w, 'A', FALSE); }, {{0, WM_KEYUP, 'A', 0xC01E0001}}},
    {"Escape", [](HWND w) -> BOOL { return w32simKeyDown(w, VK_ESCAPE, FALSE) && w32simKeyUp(w, VK_ESCAPE, FALSE); },
     {{0, WM_KEYDOWN, VK_ESCAPE, 0x00010001}, {0, WM_KEYUP, VK_ESCAPE, 0xC0010001}}},
    {"an extended key", [](HWND w) -> BOOL { return w32simKeyDown(w, VK_LEFT, FALSE) && w32simKeyUp(w, VK_LEFT, FALSE); },
     {{0, WM_KEYDOWN, VK_LEFT, 0x014B0001}, {0, WM_KEYUP, VK_LEFT, 0xC14B0001}}},
    {"F4 with Alt", [](HWND w) -> BOOL { return w32simKeyDown(w, VK_F4, TRUE); }, {{0, WM_SYSKEYDOWN, VK_F4, 0x203E0001}}},
    {"F4 released with Alt", [](HWND w) -> BOOL { return w32simKeyUp(w, VK_F4, TRUE); }, {{0, WM_SYSKEYUP, VK_F4, 0xE03E0001}}},
    {"F10 is a system key", [](HWND w) -> BOOL { return w32simKeyDown(w, VK_F10, FALSE) && w32simKeyUp(w, VK_F10, FALSE); },
     {{0, WM_SYSKEYDOWN, VK_F10, 0x00440001}, {0, WM_SYSKEYUP, VK_F10, 0xC0440001}}},
    {"a left click", [](HWND w) -> BOOL { return w32simLeftClick(w, 16, 20); },
     {{0, WM_LBUTTONDOWN, MK_LBUTTON, uint64_t(MAKELPARAM(16, 20))}, {0, WM_LBUTTONUP, 0, uint64_t(MAKELPARAM(16, 20))}}},
};

// The cases run in order on one window, so "an auto-repeat" follows "a press". What is posted is
// read straight from the queue.
TEST_F(Win32Test, InjectedInputCarriesWin32sBits) {
    // The window is not visible, so no WM_PAINT mixes with the input read below.
    HWND window = create(WS_SYSMENU, WS_EX_TOOLWINDOW);
    // 'A' has scan code 0x1E, so a first press is 0x001E0001. A repeat adds bit 30 and gives
    // 0x401E0001; a release sets bits 30 and 31 and gives 0xC01E0001. Alt adds bit 29, so F4 with
    // scan code 0x3E becomes 0x203E0001.
    for (const InputCase& input : inputCases) {
        SCOPED_TRACE(input.name);
        ASSERT_TRUE(input.inject(window));
        std::vector<Seen> queued;  // read from the queue, neither translated nor dispatched
        MSG message;
        // The queue is emptied for each row, so a stray extra message fails the row that caused it
        // and not the next one.
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
            queued.push_back({message.hwnd, message.message, message.wParam, message.lParam, {0, 0, 0, 0}});
        EXPECT_TRUE(matchesSequence(queued, input.expected, {window}));
    }
}

TEST_F(Win32Test, InputIsStampedAndRefusedForNoWindow) {
    HWND window = create(WS_SYSMENU, WS_EX_TOOLWINDOW);
    ASSERT_TRUE(w32simLeftClick(window, 16, 20));
    MSG message;
    ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.pt.x, 50 + 3 + 16);  // screen point: client origin (53, 68) + (16, 20)
    EXPECT_EQ(message.pt.y, 50 + 18 + 20);
    EXPECT_GT(message.time, 0u);
    // The click also queued a button-up, which is taken here before the window goes.
    pumpMessages();
    DestroyWindow(window);
    SetLastError(0);
    EXPECT_FALSE(w32simKeyUp(window, 'A', FALSE));  // a release: no key is left held
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_FALSE(w32simLeftClick(window, 1, 1));
    EXPECT_FALSE(w32simUserMove(window, 1, 1));
    EXPECT_FALSE(w32simUserClose(window));
}

// message and character are both 0 for a key that gives none, the same values the test's locals
// start from, so such rows need no separate check.
struct CharacterCase {
    UINT key;
    BOOL shift;
    BOOL alt;
    UINT message;    // the character message, or 0 for none
    WPARAM character;
};

// Letter keys are named by their upper-case code: 'A' gives 'a' alone and 'A' with Shift. Alt
// turns the result into WM_SYSCHAR, and the arrow and function keys here give nothing.
const CharacterCase characterCases[] = {
    {'A', FALSE, FALSE, WM_CHAR, 'a'}, {'A', TRUE, FALSE, WM_CHAR, 'A'}, {'7', FALSE, FALSE, WM_CHAR, '7'},
    {VK_SPACE, FALSE, FALSE, WM_CHAR, ' '}, {VK_RETURN, FALSE, FALSE, WM_CHAR, '\r'},
    {VK_ESCAPE, FALSE, FALSE, WM_CHAR, 0x1B}, {'X', FALSE, TRUE, WM_SYSCHAR, 'x'}, {VK_F4, FALSE, FALSE, 0, 0},
    {VK_LEFT, FALSE, FALSE, 0, 0},
};

TEST_F(Win32Test, TranslateMessagePostsTheCharacterAKeyGives) {
    HWND window = create(WS_SYSMENU);
    for (const CharacterCase& row : characterCases) {
        SCOPED_TRACE("key " + std::to_string(row.key));
        // Shift goes down before the key and comes up after the loop, so it is held while the key
        // is translated.
        if (row.shift) w32simKeyDown(window, VK_SHIFT, FALSE);
        w32simKeyDown(window, row.key, row.alt);
        UINT charMessage = 0;
        WPARAM character = 0;
        LPARAM keyBits = 0, charBits = 0;
        MSG message;
        // TranslateMessage posts the character to this same queue, so a later pass of the loop
        // picks it up.
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_KEYDOWN || message.message == WM_SYSKEYDOWN) {
                EXPECT_TRUE(TranslateMessage(&message));  // every key message answers TRUE
                // With Shift two key presses pass through here; only the one for row.key supplies
                // the bits to compare.
                if (message.wParam == row.key) keyBits = message.lParam;
            } else if (message.message == WM_CHAR || message.message == WM_SYSCHAR) {
                EXPECT_EQ(charMessage, 0u) << "one character per press";
                charMessage = message.message;
                character = message.wParam;
                charBits = message.lParam;
            }
        }
        EXPECT_EQ(charMessage, row.message);
        EXPECT_EQ(character, row.character);
        if (row.message) {
            // A character message carries the lParam of the key press that produced it.
            EXPECT_EQ(charBits, keyBits);
        }
        // Released so that the next row starts with no key held; 'A' is used twice in a row, and
        // its second press would otherwise count as a repeat.
        w32simKeyUp(window, row.key, row.alt);
        if (row.shift) w32simKeyUp(window, VK_SHIFT, FALSE);
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            // Releases are translated too but must produce no character, so anything other than a
            // key-up is a failure.
            if (message.message != WM_KEYUP && message.message != WM_SYSKEYUP) ADD_FAILURE() << messageName(message.message);
            EXPECT_TRUE(TranslateMessage(&message));
        }
    }
    MSG other = {window, WM_USER, 0, 0, 0, {0, 0}};
    // A message that is not a key message answers FALSE.
    EXPECT_FALSE(TranslateMessage(&other));
}

// A drag's end places the window before WM_MOVE is handled, so the procedure reads the new place.
TEST_F(Win32Test, UserMovePlacesTheWindowThenReportsTheMove) {
    std::vector<W32simWindowEvent> events;
    w32simSetWindowObserver([](void* user, HWND, W32simWindowEvent event) {
        static_cast<std::vector<W32simWindowEvent>*>(user)->push_back(event);
    }, &events);
    HWND window = create(WS_VISIBLE | WS_SYSMENU, WS_EX_TOOLWINDOW);
    pumpMessages();
    forgetSeen();
    // On the owner's own thread the move is complete when the call returns, so the rows are taken
    // without pumping.
    ASSERT_TRUE(w32simUserMove(window, 200, 120));
    std::vector<Seen> seen = takeSeen();
    // WM_MOVE carries the client area's origin and not the window's corner: 200 + 3 = 203 and 120
    // + 18 = 138.
    EXPECT_TRUE(matchesSequence(seen,
                                {{0, WM_WINDOWPOSCHANGING, 0}, {0, WM_WINDOWPOSCHANGED, 0},
                                 {0, WM_MOVE, 0, uint64_t(MAKELPARAM(203, 138))}},
                                {window}));
    // Stops the test before seen[2] is read from a shorter list.
    ASSERT_EQ(seen.size(), 3u);
    // The WM_MOVE row already holds the new outer rectangle with the size unchanged: 200 + 288 =
    // 488 and 120 + 256 = 376.
    EXPECT_EQ(seen[2].rect.left, 200);
    EXPECT_EQ(seen[2].rect.top, 120);
    EXPECT_EQ(seen[2].rect.right, 488);
    EXPECT_EQ(seen[2].rect.bottom, 376);
    // A placement that changes nothing reports nothing; a resize reports the size.
    ASSERT_TRUE(MoveWindow(window, 200, 120, 288, 256, TRUE));
    // WM_WINDOWPOSCHANGING is still sent for an unchanged placement, but neither
    // WM_WINDOWPOSCHANGED nor WM_MOVE follows.
    EXPECT_TRUE(matchesSequence(takeSeen(), {{0, WM_WINDOWPOSCHANGING, 0}}, {window}));
    // SWP_NOMOVE makes the two zeros irrelevant. WM_SIZE reports the client area: 300 - 6 = 294
    // wide and 200 - 18 - 3 = 179 high.
    ASSERT_TRUE(SetWindowPos(window, nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER));
    EXPECT_TRUE(matchesSequence(takeSeen(),
                                {{0, WM_WINDOWPOSCHANGING, 0}, {0, WM_WINDOWPOSCHANGED, 0},
                                 {0, WM_SIZE, SIZE_RESTORED, uint64_t(MAKELPARAM(294, 179))}},
                                {window}));
    // Destroyed here and not in TearDown, so the observer is still installed to see it.
    DestroyWindow(window);
    w32simSetWindowObserver(nullptr, nullptr);
    // The resize counts as a second MOVED event, while the placement that changed nothing adds
    // none.
    EXPECT_EQ(events, (std::vector<W32simWindowEvent>{W32SIM_WINDOW_CREATED, W32SIM_WINDOW_MOVED,
                                                      W32SIM_WINDOW_MOVED, W32SIM_WINDOW_DESTROYED}));
}

// Dragged from another thread (a presenter's), the window moves on its own thread's next pump.
TEST_F(Win32Test, UserMoveFromAnotherThreadWaitsForTheOwnersPump) {
    HWND window = create(WS_SYSMENU, WS_EX_TOOLWINDOW);
    forgetSeen();
    BOOL accepted = FALSE;
    // The owner is blocked in join and cannot pump, so the call must return without waiting for
    // the move to happen.
    std::thread([&] { accepted = w32simUserMove(window, 300, 40); }).join();
    EXPECT_TRUE(accepted);
    RECT rect;
    GetWindowRect(window, &rect);
    // The old position still holds: accepting the move only hands it to the owner's thread.
    EXPECT_EQ(rect.left, 50);
    EXPECT_TRUE(takeSeen().empty());
    pumpMessages();
    GetWindowRect(window, &rect);
    EXPECT_EQ(rect.left, 300);
    EXPECT_EQ(rect.top, 40);
    // The sequence is the same as for a move on the owner's thread, with the client origin at 300
    // + 3 = 303 and 40 + 18 = 58.
    EXPECT_TRUE(matchesSequence(takeSeen(),
                                {{0, WM_WINDOWPOSCHANGING}, {0, WM_WINDOWPOSCHANGED},
                                 {0, WM_MOVE, 0, uint64_t(MAKELPARAM(303, 58))}},
                                {window}));
}

}  // namespace
