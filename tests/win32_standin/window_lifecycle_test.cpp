// Creating and destroying windows: the messages each sends, in order, and what is left after.
#include "recorder.h"

namespace {

// Neither WS_POPUP nor WS_CHILD is set, so the window is overlapped and creation adds a caption
// that this constant does not name.
constexpr DWORD controlStyle = WS_VISIBLE | WS_SYSMENU;
constexpr DWORD controlExStyle = WS_EX_APPWINDOW | WS_EX_TOOLWINDOW;

// A window of `style` and the messages it must hear, in order.
struct SequenceCase {
    const char* name;
    DWORD style;
    // Each step holds an index into the window list given to matchesSequence, the message, then
    // wParam and lParam where they matter; a value left out is not compared, as with the bare
    // WM_SIZE in selfDestructions.
    std::vector<Step> expected;
};

// A visible overlapped tool window 288x256 at (50, 50): 3-pixel dialog frame, 15-pixel caption,
// so its client area is 282x235 at (53, 68).
const SequenceCase creationCases[] = {
    {"visible overlapped hears its size and place at its first show", controlStyle,
     {{0, WM_NCCREATE, 0}, {0, WM_CREATE, 0}, {0, WM_SHOWWINDOW, TRUE, 0}, {0, WM_WINDOWPOSCHANGING, 0},
      {0, WM_WINDOWPOSCHANGED, 0}, {0, WM_SIZE, SIZE_RESTORED, uint64_t(MAKELPARAM(282, 235))},
      {0, WM_MOVE, 0, uint64_t(MAKELPARAM(53, 68))}}},
    {"hidden overlapped hears nothing more than its creation", WS_SYSMENU, {{0, WM_NCCREATE, 0}, {0, WM_CREATE, 0}}},
    {"hidden popup hears its size and place at once", WS_POPUP,
     {{0, WM_NCCREATE, 0}, {0, WM_CREATE, 0}, {0, WM_SIZE, SIZE_RESTORED, uint64_t(MAKELPARAM(288, 256))},
      {0, WM_MOVE, 0, uint64_t(MAKELPARAM(50, 50))}}},
    {"visible popup: size and place, then the show", WS_POPUP | WS_VISIBLE,
     {{0, WM_NCCREATE, 0}, {0, WM_CREATE, 0}, {0, WM_SIZE, SIZE_RESTORED, uint64_t(MAKELPARAM(288, 256))},
      {0, WM_MOVE, 0, uint64_t(MAKELPARAM(50, 50))}, {0, WM_SHOWWINDOW, TRUE, 0},
      {0, WM_WINDOWPOSCHANGING, 0}, {0, WM_WINDOWPOSCHANGED, 0}}},
};

class CreationSequence : public Win32Test, public ::testing::WithParamInterface<SequenceCase> {};

// No message loop runs between create and takeSeen, so what is recorded was sent while create was
// still running. A popup here has no frame, so its WM_SIZE carries the full 288x256 and its
// WM_MOVE (50, 50).
TEST_P(CreationSequence, SendsWin32sMessagesBeforeReturning) {
    SCOPED_TRACE(GetParam().name);
    HWND window = create(GetParam().style, controlExStyle);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(matchesSequence(takeSeen(), GetParam().expected, {window}));
}

INSTANTIATE_TEST_SUITE_P(Win32, CreationSequence, ::testing::ValuesIn(creationCases));

TEST_F(Win32Test, MoveAtCreationReadsTheFinishedOuterRectangle) {
    HWND window = create(controlStyle, controlExStyle);
    ASSERT_NE(window, nullptr);
    // Without this flag a run that recorded no WM_MOVE would skip the checks and pass.
    bool sawMove = false;
    for (const Seen& seen : takeSeen()) {
        if (seen.message != WM_MOVE) continue;
        sawMove = true;
        // The recorded rectangle is the outer one, not the client origin (53, 68) that lParam
        // carries: right is 50 + 288 = 338 and bottom is 50 + 256 = 306.
        EXPECT_EQ(seen.rect.left, 50);
        EXPECT_EQ(seen.rect.top, 50);
        EXPECT_EQ(seen.rect.right, 338);
        EXPECT_EQ(seen.rect.bottom, 306);
    }
    EXPECT_TRUE(sawMove);
}

TEST_F(Win32Test, WindowKeepsWhatItWasCreatedWith) {
    HWND owner = create(0, 0, nullptr, 0, 0, 100, 100, "host");
    // Without WS_CHILD the window passed as parent becomes the owner, which GWLP_HWNDPARENT then
    // returns for a top-level window.
    HWND window = create(controlStyle, controlExStyle, owner);
    ASSERT_NE(window, nullptr);
    RECT rect, client;
    ASSERT_TRUE(GetWindowRect(window, &rect));
    ASSERT_TRUE(GetClientRect(window, &client));
    EXPECT_EQ((std::vector<LONG>{rect.left, rect.top, rect.right, rect.bottom}), (std::vector<LONG>{50, 50, 338, 306}));
    // The frame takes 3 pixels on each side and the caption 15 more at the top: 288 - 6 = 282 and
    // 256 - 6 - 15 = 235. Client coordinates start at 0.
    EXPECT_EQ((std::vector<LONG>{client.left, client.top, client.right, client.bottom}), (std::vector<LONG>{0, 0, 282, 235}));
    // Goes back from the client size to the outer size. The style is read from the window because
    // controlStyle lacks WS_CAPTION and would leave out the 15 caption rows. Left and top turn
    // negative (-3 and -18), so sizes are compared rather than corners.
    RECT adjusted = {0, 0, 282, 235};
    AdjustWindowRectEx(&adjusted, DWORD(GetWindowLongPtrA(window, GWL_STYLE)), FALSE, controlExStyle);
    EXPECT_EQ(adjusted.right - adjusted.left, 288);
    EXPECT_EQ(adjusted.bottom - adjusted.top, 256);
    // Win32 gives an overlapped window a caption and sibling clipping, and a dialog frame the edge.
    EXPECT_EQ(GetWindowLongPtrA(window, GWL_STYLE), LONG_PTR(controlStyle | WS_CAPTION | WS_CLIPSIBLINGS));
    EXPECT_EQ(GetWindowLongPtrA(window, GWL_EXSTYLE), LONG_PTR(controlExStyle | WS_EX_WINDOWEDGE));
    EXPECT_EQ(GetWindowLongPtrA(window, GWLP_HWNDPARENT), reinterpret_cast<LONG_PTR>(owner));
    EXPECT_EQ(GetWindowLongPtrA(window, GWLP_HINSTANCE), reinterpret_cast<LONG_PTR>(testInstance));
    EXPECT_EQ(GetWindowLongPtrA(window, GWLP_USERDATA), 0);
    EXPECT_EQ(SetWindowLongPtrA(window, GWLP_USERDATA, 0x1234), 0);
    EXPECT_EQ(GetWindowLongPtrA(window, GWLP_USERDATA), 0x1234);
    // 0 is also a valid stored value, so the cleared last error is what tells a refused index from
    // a real 0.
    SetLastError(0);
    EXPECT_EQ(GetWindowLongPtrA(window, 4), 0);  // the class has no window bytes
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_INDEX));
    // One byte too short for the eight-letter title and its NUL: GetWindowTextA must cut the text
    // and return the number of characters copied, while w32simGetWindowInfo below still gives the
    // whole title.
    char title[8];
    EXPECT_EQ(GetWindowTextA(window, title, sizeof title), 7);
    EXPECT_STREQ(title, "Vorthan");  // 7 characters and the NUL fill 8
    W32simWindowInfo info;
    ASSERT_TRUE(w32simGetWindowInfo(window, &info));
    EXPECT_STREQ(info.className, "W32Test");
    EXPECT_STREQ(info.title, "Vorthane");
    EXPECT_EQ(info.owner, owner);
    EXPECT_EQ(info.instance, testInstance);
    EXPECT_EQ(info.threadId, GetCurrentThreadId());
    EXPECT_EQ(info.rect.left, 50);
}

TEST_F(Win32Test, DefaultPlacementIsWinesAnswer) {
    HWND overlapped = create(0, 0, nullptr, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT);
    // Default placement is for overlapped windows; for a popup CW_USEDEFAULT turns both values of
    // its pair into 0, so the 7 and the 9 are dropped too.
    HWND popup = create(WS_POPUP, 0, nullptr, CW_USEDEFAULT, 7, CW_USEDEFAULT, 9);
    RECT rect;
    ASSERT_TRUE(GetWindowRect(overlapped, &rect));
    EXPECT_EQ((std::vector<LONG>{rect.left, rect.top, rect.right, rect.bottom}), (std::vector<LONG>{0, 0, 768, 576}));
    ASSERT_TRUE(GetWindowRect(popup, &rect));
    EXPECT_EQ((std::vector<LONG>{rect.left, rect.top, rect.right, rect.bottom}), (std::vector<LONG>{0, 0, 0, 0}));
}

const SequenceCase destructionCases[] = {
    {"visible window is hidden first", controlStyle,
     {{0, WM_WINDOWPOSCHANGING, 0}, {0, WM_WINDOWPOSCHANGED, 0}, {0, WM_DESTROY, 0, 0}, {0, WM_NCDESTROY, 0, 0}}},
    {"hidden window hears only its destruction", WS_SYSMENU, {{0, WM_DESTROY, 0, 0}, {0, WM_NCDESTROY, 0, 0}}},
};

class DestructionSequence : public Win32Test, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(DestructionSequence, SendsDestroyThenNcDestroyAndForgetsTheHandle) {
    SCOPED_TRACE(GetParam().name);
    HWND window = create(GetParam().style, controlExStyle);
    ASSERT_NE(window, nullptr);
    // Posted and left in the queue, so that the queue check below can show that destruction
    // removes it.
    PostMessageA(window, WM_USER, 0, 0);
    forgetSeen();
    ASSERT_TRUE(DestroyWindow(window));
    EXPECT_TRUE(matchesSequence(takeSeen(), GetParam().expected, {window}));
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(w32simQueueLength(), 0);  // its posted message went with it
    RECT rect;
    // Cleared before each call on the dead handle, so that each error is that call's own and not
    // left from the one before.
    SetLastError(0);
    EXPECT_FALSE(GetWindowRect(window, &rect));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
    SetLastError(0);
    EXPECT_FALSE(PostMessageA(window, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
    SetLastError(0);
    EXPECT_FALSE(DestroyWindow(window));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
    // A new window never gets the old handle back.
    HWND next = create(GetParam().style, controlExStyle);
    EXPECT_NE(next, window);
    EXPECT_FALSE(IsWindow(window));
}

INSTANTIATE_TEST_SUITE_P(Win32, DestructionSequence, ::testing::ValuesIn(destructionCases));

// In the expected steps 0 is the host, 1 the owned window and 2 the child. The owned window is
// gone before the host hears WM_DESTROY; the child still exists at that point and is gone by the
// host's WM_NCDESTROY. All three are hidden, so no position messages come between.
TEST_F(Win32Test, OwnedWindowsGoFirstThenTheWindowAndItsChildren) {
    HWND host = create(0, 0, nullptr, 0, 0, 400, 300, "host");
    HWND owned = create(0, 0, host, 10, 10, 50, 50, "owned");
    HWND child = create(WS_CHILD, 0, host, 5, 5, 20, 20, "child");
    ASSERT_TRUE(host && owned && child);
    EXPECT_EQ(GetWindowLongPtrA(owned, GWLP_HWNDPARENT), reinterpret_cast<LONG_PTR>(host));
    forgetSeen();
    ASSERT_TRUE(DestroyWindow(host));
    EXPECT_TRUE(matchesSequence(takeSeen(),
                                {{1, WM_DESTROY}, {1, WM_NCDESTROY}, {0, WM_DESTROY}, {2, WM_DESTROY},
                                 {2, WM_NCDESTROY}, {0, WM_NCDESTROY}},
                                {host, owned, child}));
    EXPECT_FALSE(IsWindow(owned) || IsWindow(child));
}

struct FailureCase {
    const char* name;
    UINT refused;      // the message answered with `answer`, or 0 for an injected fault
    // WM_NCCREATE refuses with FALSE, WM_CREATE with -1. Not used when `refused` is 0.
    LRESULT answer;
    DWORD style;
    std::vector<Step> expected;
};

// A refused WM_CREATE ends creation before the first show or size, so even a WS_VISIBLE window
// hears no hiding messages, and the popup gets none of its usual WM_SIZE and WM_MOVE.
const FailureCase failureCases[] = {
    {"WM_NCCREATE refused: only WM_NCDESTROY follows", WM_NCCREATE, FALSE, controlStyle,
     {{0, WM_NCCREATE}, {0, WM_NCDESTROY}}},
    {"WM_CREATE refused: destroyed as DestroyWindow does", WM_CREATE, -1, controlStyle,
     {{0, WM_NCCREATE}, {0, WM_CREATE}, {0, WM_DESTROY}, {0, WM_NCDESTROY}}},
    {"WM_CREATE refused by a popup", WM_CREATE, -1, WS_POPUP,
     {{0, WM_NCCREATE}, {0, WM_CREATE}, {0, WM_DESTROY}, {0, WM_NCDESTROY}}},
    {"an injected fault: no message at all", 0, 0, controlStyle, {}},
};

class CreationFailure : public Win32Test, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CreationFailure, FailsCleanly) {
    const FailureCase& failure = GetParam();
    SCOPED_TRACE(failure.name);
    if (failure.refused) answerWith(failure.refused, failure.answer);
    else w32simFailNext(W32SIM_FAULT_CREATE_WINDOW, ERROR_NOT_ENOUGH_MEMORY);
    SetLastError(0);
    HWND window = create(failure.style, controlExStyle);
    EXPECT_EQ(window, nullptr);
    if (!failure.refused) {
        EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
    }
    std::vector<Seen> seen = takeSeen();
    // create returned null, so the handle is taken from the first recorded message. An injected
    // fault records none, and the handle stays null.
    HWND attempted = seen.empty() ? nullptr : seen.front().window;
    EXPECT_TRUE(matchesSequence(seen, failure.expected, {attempted}));
    EXPECT_EQ(w32simWindowCount(), 0);
    EXPECT_EQ(w32simQueueLength(), 0);
    if (attempted) {
        EXPECT_FALSE(IsWindow(attempted));
    }
    // The fault is spent and the class has no window: creation works again.
    answerWith(failure.refused ? failure.refused : WM_NULL, failure.refused == WM_NCCREATE ? TRUE : 0);
    // By now a refused WM_NCCREATE is answered TRUE and a refused WM_CREATE 0, so creation goes
    // on; the injected row needs no such change, because its fault was used up by the first
    // attempt.
    EXPECT_NE(create(failure.style, controlExStyle), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Win32, CreationFailure, ::testing::ValuesIn(failureCases));

TEST_F(Win32Test, UnknownClassOrParentCreatesNothing) {
    SetLastError(0);
    EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "x", 0, 0, 0, 10, 10, nullptr, nullptr, testInstance, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_CANNOT_FIND_WND_CLASS));
    SetLastError(0);
    EXPECT_EQ(create(WS_CHILD), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_TLW_WITH_WSCHILD));
    SetLastError(0);
    EXPECT_EQ(create(0, 0, reinterpret_cast<HWND>(0x7777770)), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
    // All three attempts fail before there is a window to send WM_NCCREATE to.
    EXPECT_TRUE(takeSeen().empty());
}

// Tests the helper the sequence tests rely on: each false case departs in one way from the correct
// pair, which the last line accepts.
TEST_F(Win32Test, MatchesSequenceCanFail) {
    HWND window = create(WS_SYSMENU);
    std::vector<Seen> seen = takeSeen();
    EXPECT_FALSE(matchesSequence(seen, {{0, WM_NCCREATE}}, {window}));                      // too short
    EXPECT_FALSE(matchesSequence(seen, {{0, WM_CREATE}, {0, WM_NCCREATE}}, {window}));       // wrong order
    EXPECT_FALSE(matchesSequence(seen, {{0, WM_NCCREATE, 1}, {0, WM_CREATE}}, {window}));    // wrong wParam
    EXPECT_FALSE(matchesSequence(seen, {{1, WM_NCCREATE}, {1, WM_CREATE}}, {window}));       // wrong window
    EXPECT_TRUE(matchesSequence(seen, {{0, WM_NCCREATE}, {0, WM_CREATE}}, {window}));
}

}  // namespace

namespace {

// Calls DefWindowProcA with a handle that is already dead. Its answer to WM_CREATE is not the -1
// that refuses, so creation must notice by itself that the window is gone.
LRESULT destroyThenDefault(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    DestroyWindow(window);
    return DefWindowProcA(window, message, wParam, lParam);
}

struct SelfDestruction {
    const char* name;
    UINT during;      // the message whose handling destroys the window
    bool destroyLater;  // created fine, then DestroyWindow from the test
    std::vector<Step> expected;
};

// Destruction from inside a procedure: the window manager notices and stops, with no message
// to a window that is gone and no message twice.
const SelfDestruction selfDestructions[] = {
    {"inside WM_CREATE", WM_CREATE, false,
     {{0, WM_NCCREATE}, {0, WM_CREATE}, {0, WM_DESTROY}, {0, WM_NCDESTROY}}},
    {"inside the first show", WM_SHOWWINDOW, false,
     {{0, WM_NCCREATE}, {0, WM_CREATE}, {0, WM_SHOWWINDOW}, {0, WM_DESTROY}, {0, WM_NCDESTROY}}},
    {"inside the first WM_MOVE", WM_MOVE, false,
     {{0, WM_NCCREATE}, {0, WM_CREATE}, {0, WM_SHOWWINDOW}, {0, WM_WINDOWPOSCHANGING}, {0, WM_WINDOWPOSCHANGED},
      {0, WM_SIZE}, {0, WM_MOVE}, {0, WM_WINDOWPOSCHANGING}, {0, WM_WINDOWPOSCHANGED}, {0, WM_DESTROY},
      {0, WM_NCDESTROY}}},
    {"again inside WM_DESTROY", WM_DESTROY, true,
     {{0, WM_WINDOWPOSCHANGING}, {0, WM_WINDOWPOSCHANGED}, {0, WM_DESTROY}, {0, WM_NCDESTROY}}},
    {"again while being hidden", WM_WINDOWPOSCHANGING, true,
     {{0, WM_WINDOWPOSCHANGING}, {0, WM_WINDOWPOSCHANGED}, {0, WM_DESTROY}, {0, WM_NCDESTROY}}},
};

class SelfDestructionSequence : public Win32Test, public ::testing::WithParamInterface<SelfDestruction> {};

// Destruction inside WM_MOVE brings a second pair of position messages, since the window is
// visible by then and is hidden first; inside WM_SHOWWINDOW it is not yet visible and the pair is
// missing.
TEST_P(SelfDestructionSequence, StopsAtOnceAndLeavesNothing) {
    const SelfDestruction& row = GetParam();
    SCOPED_TRACE(row.name);
    if (!row.destroyLater) handleWith(row.during, destroyThenDefault);
    HWND window = create(WS_VISIBLE | WS_SYSMENU, WS_EX_TOOLWINDOW);
    std::vector<Seen> seen;
    if (row.destroyLater) {
        ASSERT_NE(window, nullptr);
        forgetSeen();
        // Installed after creation: the first show also sends WM_WINDOWPOSCHANGING, and the
        // handler would then destroy the window before create returned.
        handleWith(row.during, destroyThenDefault);
        // The outer call still reports success, although the handler has called DestroyWindow on
        // the same window in the meantime.
        EXPECT_TRUE(DestroyWindow(window));
        seen = takeSeen();
    } else {
        EXPECT_EQ(window, nullptr);
        seen = takeSeen();
        window = seen.empty() ? nullptr : seen.front().window;
    }
    EXPECT_TRUE(matchesSequence(seen, row.expected, {window}));
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(w32simWindowCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Win32, SelfDestructionSequence, ::testing::ValuesIn(selfDestructions));

}  // namespace
