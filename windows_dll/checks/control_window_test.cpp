// The control window as real user32 makes it: class, place, size, title, owner and tool-window
// style; a real key press ends the visualization; the place outlives a stop; nothing is left over.
#include "recorder_fixture.h"

static HWND findControlWindow(void) { return FindWindowA("ZindVis", nullptr); }

static RECT outerRect(HWND window)
{
    RECT rect = {};
    GetWindowRect(window, &rect);
    return rect;
}

TEST_F(RecorderHost, ControlWindowIsAnOwnedToolWindowAtItsPlace)
{
    load();
    ASSERT_EQ(start(), 0);
    HWND control = findControlWindow();
    ASSERT_NE(control, nullptr) << "no window of class ZindVis";

    char text[64] = {};
    GetClassNameA(control, text, sizeof text);
    EXPECT_STREQ(text, "ZindVis");
    GetWindowTextA(control, text, sizeof text);
    EXPECT_STREQ(text, "Vorthane");
    RECT rect = outerRect(control);
    EXPECT_EQ(rect.left, 50);
    EXPECT_EQ(rect.top, 50);
    EXPECT_EQ(rect.right - rect.left, 288);
    EXPECT_EQ(rect.bottom - rect.top, 256);
    EXPECT_EQ(GetWindow(control, GW_OWNER), hostWindow);
    LONG exStyle = GetWindowLongA(control, GWL_EXSTYLE);
    EXPECT_TRUE(exStyle & WS_EX_TOOLWINDOW) << std::hex << exStyle;
    EXPECT_TRUE(exStyle & WS_EX_APPWINDOW) << std::hex << exStyle;
    LONG style = GetWindowLongA(control, GWL_STYLE);
    EXPECT_TRUE(style & WS_VISIBLE) << std::hex << style;
    EXPECT_TRUE(style & WS_SYSMENU) << std::hex << style;
    // The window's user data is the record the host passed.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(GetWindowLongA(control, GWL_USERDATA)), module.record);

    int quitMessages = 0;
    EXPECT_NE(stop(&quitMessages), 0) << "the class is unregistered";
    EXPECT_FALSE(IsWindow(control));
    EXPECT_EQ(quitMessages, 1) << "destroying the window posts one quit message";
}

TEST_F(RecorderHost, RealKeyPressEndsAndItsReleaseReachesTheHost)
{
    load();
    ASSERT_EQ(start(), 0);
    HWND control = findControlWindow();
    ASSERT_NE(control, nullptr);
    SetForegroundWindow(control);
    ASSERT_TRUE(pumpUntilForeground(control)) << "the control window must have the keyboard for this check";

    int shutdownsBefore = callCount("grGlideShutdown");
    const WORD key = 'Q';
    sendKey(key, false);
    struct Wait {
        RecorderHost* host;
        int shutdowns;
    } wait = {this, shutdownsBefore + 1};
    PumpResult pressed = pumpMessages(
        WINDOW_SYSTEM_WAIT_MILLIS, [](void* user) {
            auto* w = static_cast<Wait*>(user);
            return w->host->callCount("grGlideShutdown") >= w->shutdowns;
        },
        &wait);
    int quitsAfterPress = pressed.quitMessages + pumpMessages(100).quitMessages;
    EXPECT_EQ(quitsAfterPress, 1) << "the key press posts the quit message to the host's thread";
    EXPECT_EQ(callCount("grGlideShutdown"), shutdownsBefore + 1) << "and shuts Glide down at once";
    EXPECT_EQ(hostLog.keyReleases, 0);

    sendKey(key, true);
    pumpMessages(WINDOW_SYSTEM_WAIT_MILLIS, [](void* user) { return static_cast<HostWindowLog*>(user)->keyReleases > 0; }, &hostLog);
    ASSERT_EQ(hostLog.keyReleases, 1) << "the release is passed on to the host's window";
    EXPECT_EQ(hostLog.lastKey, static_cast<WPARAM>(key));
    // A release carries the previous-state and transition bits (30, 31) and a repeat count of 1.
    EXPECT_EQ((static_cast<uint32_t>(hostLog.lastKeyFlags) >> 30) & 3u, 3u);
    EXPECT_EQ(hostLog.lastKeyFlags & 0xffff, 1);

    int quitMessages = 0;
    EXPECT_NE(stop(&quitMessages), 0);
    EXPECT_EQ(callCount("grGlideShutdown"), shutdownsBefore + 2) << "quitting shuts Glide down once more";
}

TEST_F(RecorderHost, ControlWindowReopensWhereItWasLeft)
{
    load();
    // With no move, a stop and a start keep the place it was created at.
    ASSERT_EQ(start(), 0);
    EXPECT_NE(stop(), 0);
    ASSERT_EQ(start(), 0);
    HWND control = findControlWindow();
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(outerRect(control).left, 50);
    EXPECT_EQ(outerRect(control).top, 50);

    ASSERT_TRUE(SetWindowPos(control, nullptr, 213, 171, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE));
    pumpMessages(100);
    EXPECT_NE(stop(), 0);
    ASSERT_EQ(start(), 0);
    control = findControlWindow();
    ASSERT_NE(control, nullptr);
    RECT rect = outerRect(control);
    EXPECT_EQ(rect.left, 213);
    EXPECT_EQ(rect.top, 171);
    EXPECT_EQ(rect.right - rect.left, 288);
    EXPECT_EQ(rect.bottom - rect.top, 256);
    EXPECT_NE(stop(), 0);

    // A fresh load of the library starts over at (50, 50).
    unload();
    load();
    ASSERT_EQ(start(), 0);
    ASSERT_NE(findControlWindow(), nullptr);
    EXPECT_EQ(outerRect(findControlWindow()).left, 50);
    EXPECT_EQ(outerRect(findControlWindow()).top, 50);
    EXPECT_NE(stop(), 0);
}

TEST_F(RecorderHost, HundredStartsAndStopsLeaveNoWindowOrClass)
{
    load();
    std::string before = threadWindowClasses();
    int failedStarts = 0, failedStops = 0, quitMessages = 0;
    for (int round = 0; round < 100; round++) {
        failedStarts += start() != 0;
        pumpMessages(0);
        int quits = 0;
        failedStops += stop(&quits) == 0;
        quitMessages += quits;
    }
    EXPECT_EQ(failedStarts, 0);
    EXPECT_EQ(failedStops, 0);
    EXPECT_EQ(quitMessages, 100) << "one quit message a stop, from the window's destruction";
    EXPECT_EQ(findControlWindow(), nullptr);
    WNDCLASSA windowClass;
    EXPECT_FALSE(GetClassInfoA(module.library, "ZindVis", &windowClass)) << "the class stays registered";
    EXPECT_EQ(threadWindowClasses(), before);
    EXPECT_EQ(callCount("grGlideInit"), 100);
    EXPECT_EQ(callCount("grGlideShutdown"), 100);
}

// One user action in the control window, as real input through SendInput.
struct UserAction {
    const char* name;
    void (*act)(HWND control);
    int quitMessages;    // taken from the host thread's queue afterwards
    int glideShutdowns;  // grGlideShutdown calls it causes at once
    bool windowRemains;
};

static void sendMouse(DWORD flags)
{
    INPUT input = {};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flags;
    SendInput(1, &input, sizeof input);
}

static void clickInside(HWND control, DWORD down, DWORD up)
{
    RECT rect = outerRect(control);
    SetCursorPos((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
    pumpMessages(50);
    sendMouse(down);
    sendMouse(up);
}

static const UserAction userActions[] = {
    {"LeftClick", [](HWND control) { clickInside(control, MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP); }, 1, 1, true},
    {"RightClick", [](HWND control) { clickInside(control, MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP); }, 0, 0, true},
    // Alt+F4 arrives as a system key and goes to the default handling, which closes the window:
    // its destruction posts the quit message, but the display stays open until the host quits.
    {"AltF4",
     [](HWND) {
         sendKey(VK_MENU, false);
         sendKey(VK_F4, false);
         sendKey(VK_F4, true);
         sendKey(VK_MENU, true);
     },
     1, 0, false},
};

class UserActionHost : public RecorderHost, public ::testing::WithParamInterface<UserAction> {
};

TEST_P(UserActionHost, ActionInTheControlWindow)
{
    const UserAction& action = GetParam();
    load();
    ASSERT_EQ(start(), 0);
    HWND control = findControlWindow();
    ASSERT_NE(control, nullptr);
    SetForegroundWindow(control);
    ASSERT_TRUE(pumpUntilForeground(control));
    int shutdownsBefore = callCount("grGlideShutdown");
    action.act(control);
    // Until the action has had its whole effect, then a second more, in which nothing else may
    // follow; an action with no effect gets that second alone.
    PumpResult pumped = {0};
    for (DWORD start = GetTickCount(); GetTickCount() - start < (DWORD)WINDOW_SYSTEM_WAIT_MILLIS;) {
        pumped.quitMessages += pumpMessages(20).quitMessages;
        if (pumped.quitMessages >= action.quitMessages && callCount("grGlideShutdown") - shutdownsBefore >= action.glideShutdowns &&
            (IsWindow(control) != 0) == action.windowRemains)
            break;
    }
    pumped.quitMessages += pumpMessages(1000).quitMessages;
    EXPECT_EQ(pumped.quitMessages, action.quitMessages);
    EXPECT_EQ(callCount("grGlideShutdown") - shutdownsBefore, action.glideShutdowns);
    EXPECT_EQ(IsWindow(control) != 0, action.windowRemains);
    int quitMessages = 0;
    EXPECT_NE(stop(&quitMessages), 0);
    // Quitting destroys a window that is still there, which posts one more quit message.
    EXPECT_EQ(quitMessages, action.windowRemains ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Actions, UserActionHost, ::testing::ValuesIn(userActions),
                         [](const ::testing::TestParamInfo<UserAction>& param) { return std::string(param.param.name); });
