// Start-up and shut-down call for call, their failures, the control window's messages and its remembered place.
#include <string.h>

#include "conformance_host.h"

static uint64_t arg(const void* pointer) { return (uint64_t)(uintptr_t)pointer; }

TEST_F(ConformanceTest, StartAndQuitMakeExactlyTheWrittenCalls)
{
    EXPECT_EQ(checkedInit(situation()), 0);
    EXPECT_TRUE(windowExists(model.controlWindow));
    EXPECT_NE(checkedQuit(), 0);
    EXPECT_FALSE(windowExists(model.controlWindow));
    EXPECT_FALSE(classRegistered());
}

TEST_F(ConformanceTest, SecondStartWithoutQuitIsRefusedAndKeepsTheFirstWindow)
{
    ASSERT_EQ(checkedInit(situation()), 0);
    HWND first = model.controlWindow;
    ReferenceModel running = model;
    EXPECT_EQ(checkedInit(situation()), 1);
    EXPECT_TRUE(windowExists(first));
    model = running;
    // The refused start changed nothing: the frames go on as before it.
    module->channelCount = 2;
    memset(module->spectrumBins, 200, sizeof module->spectrumBins);
    for (int frame = 0; frame < 40; ++frame) {
        checkedFrame("after a refused start", frame);
        if (HasFatalFailure())
            return;
    }
    checkedQuit();
}

// From Idle, after load or after a quit, sphereQuit still shuts Glide down and tries the class;
// with no window of its own it destroys nothing and posts no quit message.
TEST_F(ConformanceTest, QuitWhileIdle)
{
    EXPECT_EQ(checkedQuit(), 0) << "no class to unregister after load";
    ASSERT_EQ(checkedInit(situation()), 0);
    EXPECT_NE(checkedQuit(), 0);
    EXPECT_EQ(checkedQuit(), 0) << "a second quit";
}

TEST_F(ConformanceTest, RegistrationFailureShowsItsBoxAndChangesNothing)
{
    platformConfig()->failRegisterClass = 1;
    EXPECT_EQ(checkedInit(situation()), 1);
    platformConfig()->failRegisterClass = 0;
    EXPECT_EQ(checkedInit(situation()), 0) << "the failed start left nothing behind";
    checkedQuit();
}

// A failed window creation leaves the class registered: a second start fails at registration,
// and the quit that follows unregisters it.
TEST_F(ConformanceTest, CreationFailureLeavesTheClassUntilQuit)
{
    platformConfig()->failCreateWindow = 1;
    EXPECT_EQ(checkedInit(situation()), 1);
    EXPECT_TRUE(classRegistered());
    platformConfig()->failCreateWindow = 0;
    EXPECT_EQ(checkedInit(situation()), 1);
    EXPECT_NE(checkedQuit(), 0);
    EXPECT_EQ(checkedInit(situation()), 0);
    checkedQuit();
}

struct MessageCase {
    const char* name;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    bool toDefault;
    std::vector<const char*> calls;  // the module's own calls, checked with their arguments below
};

TEST_F(ConformanceTest, WindowProcedureAnswersItsMessageTable)
{
    ASSERT_EQ(checkedInit(situation()), 0);
    HWND window = model.controlWindow;
    platformConfig()->defaultAnswer = 0x5A5A;
    const LPARAM keyBits = 0x001E0001;
    const MessageCase cases[] = {
        {"create", WM_CREATE, 0, 0, false, {}},
        {"erase", WM_ERASEBKGND, 0x1234, 0, false, {}},
        {"paint", WM_PAINT, 0, 0, false, {"BeginPaint", "EndPaint"}},
        {"keyDown", WM_KEYDOWN, 0x41, keyBits, false, {"PostQuitMessage", "grGlideShutdown"}},
        {"autoRepeat", WM_KEYDOWN, 0x41, keyBits | 0x40000000, false, {"PostQuitMessage", "grGlideShutdown"}},
        {"leftClick", WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 20), false, {"PostQuitMessage", "grGlideShutdown"}},
        {"keyUp", WM_KEYUP, 0x41, (LPARAM)0xC01E0001, false, {"GetWindowLongPtrA", "PostMessageA"}},
        {"rightClick", WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(5, 5), true, {}},
        {"mouseMove", WM_MOUSEMOVE, 0, MAKELPARAM(7, 9), true, {}},
        {"leftRelease", WM_LBUTTONUP, 0, MAKELPARAM(7, 9), true, {}},
        {"altKey", WM_SYSKEYDOWN, 0x73, 0x203E0001, true, {}},
        {"character", WM_CHAR, 'a', keyBits, true, {}},
        {"private", WM_USER + 7, 99, -5, true, {}},
    };
    for (const MessageCase& row : cases) {
        clearCallLog();
        LRESULT result = sendToWindow(window, row.message, row.wParam, row.lParam);
        std::vector<std::string> names;
        for (int i = 1; i < callLogCount(); ++i)
            names.push_back(callLogEntry(i)->name);
        if (row.toDefault) {
            EXPECT_EQ(result, 0x5A5A) << row.name << ": the default handling's result is returned";
            ASSERT_EQ(names, std::vector<std::string>{"DefWindowProcA"}) << row.name;
            const RecordedCall& passed = *callLogEntry(1);
            EXPECT_EQ(passed.args[0], arg(window)) << row.name;
            EXPECT_EQ(passed.args[1], row.message) << row.name;
            EXPECT_EQ(passed.args[2], row.wParam) << row.name;
            EXPECT_EQ(passed.args[3], (uint64_t)row.lParam) << row.name;
            continue;
        }
        EXPECT_EQ(result, 0) << row.name;
        ASSERT_EQ(names, std::vector<std::string>(row.calls.begin(), row.calls.end())) << row.name;
        if (row.message == WM_PAINT) {
            EXPECT_EQ(callLogEntry(1)->args[0], arg(window));
            EXPECT_EQ(callLogEntry(2)->args[0], arg(window));
            EXPECT_EQ(callLogEntry(1)->args[1], callLogEntry(2)->args[1]) << "EndPaint gets BeginPaint's record";
        }
        if (row.message == WM_KEYDOWN || row.message == WM_LBUTTONDOWN) {
            EXPECT_EQ(callLogEntry(1)->args[0], 0u) << "quit message with exit code 0";
        }
        if (row.message == WM_KEYUP) {
            EXPECT_EQ(callLogEntry(1)->args[0], arg(window));
            EXPECT_EQ(callLogEntry(1)->args[1], (uint64_t)(int64_t)GWLP_USERDATA);
            const RecordedCall& posted = *callLogEntry(2);
            uint64_t wanted[] = {arg(HOST_WINDOW), WM_KEYUP, row.wParam, (uint64_t)row.lParam};
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(posted.args[i], wanted[i]) << "posted key release, argument " << i;
        }
    }
    checkedQuit();
}

// The window is moved, the visualization stopped and started: it opens where it was left.
// A fresh load of the library opens it at (50, 50) again.
TEST_F(ConformanceTest, ControlWindowReopensWhereItWasLeft)
{
    ASSERT_EQ(checkedInit(situation()), 0);
    const int places[][2] = {{300, 200}, {-40, 1500}, {-32000, -32000}};
    for (const auto& place : places) {
        clearCallLog();
        moveWindowTo(model.controlWindow, place[0], place[1]);
        ExpectedCalls moved;
        expectCall(moved, "=>message", {arg(model.controlWindow), WM_MOVE, 0,
                                        (uint64_t)MAKELPARAM(place[0] + CLIENT_OFFSET_X, place[1] + CLIENT_OFFSET_Y), 0});
        expectCall(moved, "GetWindowRect", {arg(model.controlWindow), 1});
        EXPECT_EQ(compareWithLog(moved, 0, doubleProjections), "");
        model.windowX = place[0];
        model.windowY = place[1];
        checkedQuit();
        ASSERT_EQ(checkedInit(situation()), 0) << "reopened at " << place[0] << "," << place[1];
    }
    checkedQuit();
    unloadModule(loaded);
    ASSERT_EQ(loadModule(loaded), "");
    module = loaded.module;
    module->ownerWindow = HOST_WINDOW;
    module->moduleInstance = MODULE_INSTANCE;
    modelLoad(model);
    ASSERT_EQ(checkedInit(situation()), 0) << "a fresh load opens at 50, 50";
    checkedQuit();
}

// Closed by the user: the default handling of WM_CLOSE destroys the window, its WM_DESTROY posts
// the quit message, the display stays open until sphereQuit, which posts no quit message of its own.
TEST_F(ConformanceTest, WindowClosedByTheUser)
{
    ASSERT_EQ(checkedInit(situation()), 0);
    HWND window = model.controlWindow;
    clearCallLog();
    platformConfig()->defaultAnswer = 0;
    sendToWindow(window, WM_CLOSE, 0, 0);
    ExpectedCalls closing;
    expectCall(closing, "=>message", {arg(window), WM_CLOSE, 0, 0, 0});
    expectCall(closing, "DefWindowProcA", {arg(window), WM_CLOSE, 0, 0});
    expectCall(closing, "=>message", {arg(window), WM_DESTROY, 0, 0, 0});
    expectCall(closing, "PostQuitMessage", {0});
    expectCall(closing, "=>message", {arg(window), WM_NCDESTROY, 0, 0, 0});
    expectCall(closing, "DefWindowProcA", {arg(window), WM_NCDESTROY, 0, 0});
    EXPECT_EQ(compareWithLog(closing, 0, doubleProjections), "");
    EXPECT_FALSE(windowExists(window));
    model.windowAlive = false;
    clearCallLog();
    checkedQuit();
}
