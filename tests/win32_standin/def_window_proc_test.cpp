// The default handling of closing: WM_CLOSE, the close button, Alt+F4, and what does not close.
#include "recorder.h"

namespace {

// Each row pairs an action on a visible window with the messages its procedure should record and
// with whether the window is then gone. The parameterized test creates the window, drains and
// forgets the start-up messages, performs the action, pumps, then compares the recorded sequence
// and asks IsWindow. Two further tests cover a procedure that answers WM_CLOSE itself and the
// results DefWindowProcA gives for creation, erasing and an application message.
struct CloseCase {
    const char* name;
    void (*act)(HWND window);
    std::vector<Step> expected;
    bool closes;
};

// A visible window is hidden (WINDOWPOSCHANGING/CHANGED) before WM_DESTROY.
const std::vector<Step> closing = {{0, WM_CLOSE, 0, 0}, {0, WM_WINDOWPOSCHANGING}, {0, WM_WINDOWPOSCHANGED},
                                   {0, WM_DESTROY}, {0, WM_NCDESTROY}};

// first is taken by value, so a row's own steps go in front of a copy and the shared closing table
// stays unchanged.
std::vector<Step> after(std::vector<Step> first, const std::vector<Step>& rest) {
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
}

const CloseCase closeCases[] = {
    {"WM_CLOSE destroys", [](HWND w) { SendMessageA(w, WM_CLOSE, 0, 0); }, closing, true},
    {"SC_CLOSE becomes WM_CLOSE", [](HWND w) { SendMessageA(w, WM_SYSCOMMAND, SC_CLOSE, 0); },
     after({{0, WM_SYSCOMMAND, SC_CLOSE}}, closing), true},
    {"the close button", [](HWND w) { w32simUserClose(w); }, after({{0, WM_SYSCOMMAND, SC_CLOSE}}, closing), true},
    {"Alt+F4 posts SC_CLOSE", [](HWND w) { w32simKeyDown(w, VK_F4, TRUE); },
     after({{0, WM_SYSKEYDOWN, VK_F4}, {0, WM_SYSCOMMAND, SC_CLOSE, 0}}, closing), true},
    {"F4 alone does nothing", [](HWND w) { w32simKeyDown(w, VK_F4, FALSE); }, {{0, WM_KEYDOWN, VK_F4}}, false},
    {"Alt+X does nothing", [](HWND w) { w32simKeyDown(w, 'X', TRUE); },
     {{0, WM_SYSKEYDOWN, 'X'}, {0, WM_SYSCHAR, 'x'}}, false},
    {"another system command does nothing", [](HWND w) { SendMessageA(w, WM_SYSCOMMAND, 0xF020, 0); },
     {{0, WM_SYSCOMMAND, 0xF020}}, false},
};

class DefaultClose : public Win32Test, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(DefaultClose, FollowsTheDefaultHandling) {
    SCOPED_TRACE(GetParam().name);
    HWND window = create(WS_VISIBLE | WS_SYSMENU, WS_EX_TOOLWINDOW);
    ASSERT_NE(window, nullptr);
    pumpMessages();  // the first paint
    forgetSeen();
    GetParam().act(window);
    // The key rows only queue input in act, so their expected steps appear during this pump.
    pumpMessages();
    EXPECT_TRUE(matchesSequence(takeSeen(), GetParam().expected, {window}));
    EXPECT_EQ(IsWindow(window), GetParam().closes ? FALSE : TRUE);
    w32simKeyUp(window, VK_F4, FALSE);  // leave no key held for the next case
    w32simKeyUp(window, 'X', FALSE);
}

INSTANTIATE_TEST_SUITE_P(Win32, DefaultClose, ::testing::ValuesIn(closeCases));

TEST_F(Win32Test, AProcedureThatKeepsWmCloseKeepsTheWindow) {
    HWND window = create(WS_SYSMENU);
    // This answer replaces DefWindowProcA for WM_CLOSE, so nothing destroys the window and the
    // sequence ends there.
    answerWith(WM_CLOSE, 0);
    forgetSeen();
    w32simUserClose(window);
    pumpMessages();
    EXPECT_TRUE(matchesSequence(takeSeen(), {{0, WM_SYSCOMMAND, SC_CLOSE}, {0, WM_CLOSE}}, {window}));
    EXPECT_TRUE(IsWindow(window));
}

TEST_F(Win32Test, DefaultAnswersForCreationAndErasing) {
    HWND window = create(WS_SYSMENU);
    CREATESTRUCTA create = {};
    create.lpszName = "renamed";
    // DefWindowProcA is called directly, past the recording procedure: it takes the title from
    // lpszName, and TRUE lets creation go on.
    EXPECT_EQ(DefWindowProcA(window, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create)), TRUE);
    char title[16];
    GetWindowTextA(window, title, sizeof title);
    EXPECT_STREQ(title, "renamed");
    EXPECT_EQ(DefWindowProcA(window, WM_ERASEBKGND, 0, 0), 0);  // no class brush: not erased
    // A message in the application's own range has no default action, so the answer is 0.
    EXPECT_EQ(DefWindowProcA(window, WM_USER + 9, 1, 2), 0);
}

}  // namespace
