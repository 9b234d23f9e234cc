// Start-up and shut-down with the Win32 stand-in: the control window, its procedure, the quit request and the failures.
#include <gtest/gtest.h>

#include <string.h>

#include "glide_recorder.h"
#include "loaded_module.h"

// Drives the module through init and quit and checks what each leaves behind: windows, registered
// classes, boxes, messages passed to the host window and Glide calls. Input is sent or posted to
// the control window, and its effects are read after the fixture's pump has dispatched the queue.
// That pump returns the number of quit messages it took, so a test empties the queue before the
// step it measures, or an earlier stop would be counted too.
static W32simWindowInfo windowInfo(HWND window)
{
    W32simWindowInfo info = {};
    EXPECT_TRUE(w32simGetWindowInfo(window, &info));
    return info;
}

TEST_F(LoadedModule, StartOpensTheControlWindow)
{
    ASSERT_EQ(init(), 0);
    HWND window = controlWindow();
    ASSERT_NE(window, nullptr);
    W32simWindowInfo info = windowInfo(window);
    EXPECT_STREQ(info.className, "ZindVis");
    EXPECT_STREQ(info.title, "Vorthane");
    // Win32 itself adds a caption and clipping to every overlapped window, and an edge to its
    // extended style; beyond those, exactly what the module asked for.
    EXPECT_EQ(info.style & ~(DWORD)(WS_CAPTION | WS_CLIPSIBLINGS), (DWORD)(WS_VISIBLE | WS_SYSMENU));
    EXPECT_EQ(info.exStyle & ~(DWORD)WS_EX_WINDOWEDGE, (DWORD)(WS_EX_APPWINDOW | WS_EX_TOOLWINDOW));
    EXPECT_EQ(info.owner, owner);
    EXPECT_EQ(info.instance, (HINSTANCE)library);
    EXPECT_EQ(info.rect.left, 50);
    EXPECT_EQ(info.rect.top, 50);
    EXPECT_EQ(info.rect.right - info.rect.left, 288);
    EXPECT_EQ(info.rect.bottom - info.rect.top, 256);
    // The window procedure finds the record, and through it the owner, in this slot, as the key
    // release test shows by clearing it.
    EXPECT_EQ(GetWindowLongPtrA(window, GWLP_USERDATA), (LONG_PTR)module);
    EXPECT_EQ(w32simClassCount(), 2) << "the host's and ZindVis";
    EXPECT_TRUE(shownBoxes.empty());
}

TEST_F(LoadedModule, PositionOutlivesAStopButNotAnUnload)
{
    ASSERT_EQ(init(), 0);
    quit();
    pump();
    ASSERT_EQ(init(), 0); // not moved: opens where it was created
    EXPECT_EQ(windowInfo(controlWindow()).rect.left, 50);
    // The move is made on a running window; the stop and start that follow must bring back 200,
    // 120.
    ASSERT_TRUE(w32simUserMove(controlWindow(), 200, 120));
    pump();
    quit();
    pump();
    ASSERT_EQ(init(), 0);
    W32simWindowInfo info = windowInfo(controlWindow());
    EXPECT_EQ(info.rect.left, 200);
    EXPECT_EQ(info.rect.top, 120);
    // Only the place is remembered: the width is the same as at the first start.
    EXPECT_EQ(info.rect.right - info.rect.left, 288);
    quit();
    pump();
    // The remembered place lives in the library's own data, so a fresh load goes back to 50, 50.
    reload();
    ASSERT_EQ(init(), 0);
    EXPECT_EQ(windowInfo(controlWindow()).rect.left, 50);
    EXPECT_EQ(windowInfo(controlWindow()).rect.top, 50);
    quit();
    pump();
}

TEST_F(LoadedModule, QuitShutsDownDestroysAndUnregisters)
{
    ASSERT_EQ(init(), 0);
    // Takes whatever the start queued, so that the quit message counted below can only come from
    // the stop.
    pump();
    recorderReset();
    EXPECT_NE(quit(), 0);
    EXPECT_EQ(glideCalls("grGlideShutdown"), 1);
    // Together with the count above this shows that the shutdown is the sole Glide call of a stop.
    EXPECT_EQ(recorderCallCount(), 1);
    EXPECT_EQ(controlWindow(), nullptr);
    EXPECT_EQ(w32simClassCount(), 1) << "only the host's";
    EXPECT_EQ(pump(), 1) << "destroying the window left its quit message";
    // From Idle nothing is registered: the result says so.
    EXPECT_EQ(quit(), 0);
    // The second quit had no window to destroy, so it left no quit message.
    EXPECT_EQ(pump(), 0);
}

// One kind of input and what it should cause. windowRemains is used twice: for the state after the
// pump, and to predict whether the later quit still has a window to destroy and so leaves a quit
// message of its own.
struct InputCase {
    const char* what;
    void (*act)(HWND window);
    int quitMessages;   // taken by the host's pump
    int shutdowns;      // grGlideShutdown while dispatching
    bool windowRemains;
};

TEST_F(LoadedModule, InputInTheControlWindow)
{
    // Two ways out are told apart. A key press or left click shuts Glide down and asks the host to
    // quit but leaves the window; closing destroys the window, which asks for the quit without a
    // Glide shutdown. Right clicks and mouse moves do neither.
    const InputCase cases[] = {
        {"a key press", [](HWND w) { w32simKeyDown(w, VK_SPACE, FALSE); }, 1, 1, true},
        {"a left click", [](HWND w) { w32simLeftClick(w, 10, 10); }, 1, 1, true},
        {"a right click", [](HWND w) { PostMessageA(w, WM_RBUTTONDOWN, 0, 0); }, 0, 0, true},
        {"a mouse move", [](HWND w) { PostMessageA(w, WM_MOUSEMOVE, 0, 0x00050005); }, 0, 0, true},
        {"Alt+F4", [](HWND w) { w32simKeyDown(w, VK_F4, TRUE); }, 1, 0, false},
        {"the close button", [](HWND w) { w32simUserClose(w); }, 1, 0, false},
        {"a sent WM_CLOSE", [](HWND w) { SendMessageA(w, WM_CLOSE, 0, 0); }, 1, 0, false},
    };
    for (const InputCase& c : cases) {
        ASSERT_EQ(init(), 0) << c.what;
        HWND window = controlWindow();
        // Messages from the start are taken before the input, so they don't mix with its quit
        // count.
        pump();
        recorderReset();
        // The sent WM_CLOSE has already run the procedure when this returns, while posted input
        // waits for the pump. Either way the quit message is still queued and is counted below.
        c.act(window);
        EXPECT_EQ(pump(), c.quitMessages) << c.what;
        EXPECT_EQ(glideCalls("grGlideShutdown"), c.shutdowns) << c.what;
        EXPECT_EQ(IsWindow(window) != FALSE, c.windowRemains) << c.what;
        recorderReset();
        EXPECT_NE(quit(), 0) << c.what;
        // The shutdown at quit comes regardless of an earlier one, so a key press followed by a
        // stop makes two in all.
        EXPECT_EQ(glideCalls("grGlideShutdown"), 1) << "shut down again at quit: " << c.what;
        EXPECT_EQ(pump(), c.windowRemains ? 1 : 0) << "quit's own quit message: " << c.what;
    }
}

TEST_F(LoadedModule, EveryKeyPressAsksAgain)
{
    ASSERT_EQ(init(), 0);
    HWND window = controlWindow();
    pump();
    recorderReset();
    for (int press = 1; press <= 3; press++) {
        w32simKeyDown(window, 'A', FALSE);
        // One quit message is enough here; the exact measure is the shutdown count, which must
        // rise by one with each press.
        EXPECT_GE(pump(), 1);
        EXPECT_EQ(glideCalls("grGlideShutdown"), press);
    }
    quit();
    // Three from the presses and one from the stop itself.
    EXPECT_EQ(glideCalls("grGlideShutdown"), 4);
    pump();
}

TEST_F(LoadedModule, KeyReleasesReachTheHostUnchanged)
{
    ASSERT_EQ(init(), 0);
    HWND window = controlWindow();
    pump();
    // Only messages passed on from here should be in the list, since its size is checked below.
    ownerMessages.clear();
    // The unusual lParam would show a forward that rebuilt or shortened the value.
    PostMessageA(window, WM_KEYUP, 0x41, (LPARAM)0xC01E0001);
    w32simKeyUp(window, VK_ESCAPE, FALSE);
    EXPECT_EQ(pump(), 0) << "a release asks for nothing";
    ASSERT_EQ(ownerMessages.size(), 2u);
    EXPECT_EQ(ownerMessages[0].message, (UINT)WM_KEYUP);
    EXPECT_EQ(ownerMessages[0].wParam, (WPARAM)0x41);
    EXPECT_EQ(ownerMessages[0].lParam, (LPARAM)0xC01E0001);
    EXPECT_EQ(ownerMessages[1].wParam, (WPARAM)VK_ESCAPE);
    EXPECT_EQ(glideCalls("grGlideShutdown"), 0);

    // A window whose user data holds no record has no owner to pass it to.
    SetWindowLongPtrA(window, GWLP_USERDATA, 0);
    // The two releases recorded above have to go, or the check for an empty list would fail.
    ownerMessages.clear();
    PostMessageA(window, WM_KEYUP, 0x42, 1);
    pump();
    EXPECT_TRUE(ownerMessages.empty());
    quit();
    pump();
}

TEST_F(LoadedModule, ProcedureAnswersItsOwnMessagesWithZero)
{
    ASSERT_EQ(init(), 0);
    HWND window = controlWindow();
    pump();
    recorderReset();
    // WM_ERASEBKGND would be answered 1 by the default handling, which erases.
    for (UINT message : {WM_CREATE, WM_ERASEBKGND, WM_PAINT, WM_MOVE, WM_KEYUP})
        EXPECT_EQ(SendMessageA(window, message, 0, 0), 0) << std::hex << message;
    // None of the messages above may touch Glide or, as the next check shows, ask for a quit.
    EXPECT_EQ(recorderCallCount(), 0);
    EXPECT_EQ(pump(), 0);
    // A sent key press takes the same path as a posted one: one shutdown and one quit message,
    // with 0 as the answer.
    EXPECT_EQ(SendMessageA(window, WM_KEYDOWN, 'B', 0), 0);
    EXPECT_EQ(glideCalls("grGlideShutdown"), 1);
    EXPECT_EQ(pump(), 1);
    // Everything else goes to the default handling, its result passed back.
    EXPECT_EQ(SendMessageA(window, WM_USER + 7, 1, 2), DefWindowProcA(window, WM_USER + 7, 1, 2));
    quit();
    pump();
}

TEST_F(LoadedModule, SecondStartWithoutAStopFailsAtRegistration)
{
    ASSERT_EQ(init(), 0);
    HWND first = controlWindow();
    recorderReset();
    // The class from the first start is still registered, and Win32 refuses a second registration
    // of the same name.
    EXPECT_EQ(init(), 1);
    ASSERT_EQ(shownBoxes.size(), 1u);
    EXPECT_EQ(shownBoxes[0].text, "Error registering window class");
    EXPECT_EQ(shownBoxes[0].caption, "blah");
    EXPECT_EQ(shownBoxes[0].owner, owner);
    EXPECT_EQ(shownBoxes[0].type, (UINT)MB_OK);
    EXPECT_EQ(recorderCallCount(), 0) << "nothing else was set up";
    // The failed start leaves the running one alone, so a single quit below can still end it.
    EXPECT_TRUE(IsWindow(first));
    EXPECT_EQ(w32simWindowCount(), 2) << "the host's and the first control window";
    EXPECT_NE(quit(), 0);
    pump();
}

TEST_F(LoadedModule, RegistrationFailureChangesNothing)
{
    // The host's own class was registered in SetUp, so the fault hits the module's registration.
    w32simFailNext(W32SIM_FAULT_REGISTER_CLASS, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(init(), 1);
    ASSERT_EQ(shownBoxes.size(), 1u);
    EXPECT_EQ(shownBoxes[0].text, "Error registering window class");
    EXPECT_EQ(shownBoxes[0].caption, "blah");
    EXPECT_EQ(recorderCallCount(), 0);
    // What remains is the host's class and, below, the host's window.
    EXPECT_EQ(w32simClassCount(), 1);
    EXPECT_EQ(w32simWindowCount(), 1);
    EXPECT_EQ(pump(), 0);
    EXPECT_EQ(quit(), 0) << "no class to unregister";
    // The fault applied to one call only, and the failed start left nothing that blocks this one.
    EXPECT_EQ(init(), 0) << "the next start works";
    quit();
    pump();
}

TEST_F(LoadedModule, CreationFailureLeavesTheClassUntilQuit)
{
    // The host window already exists, so the next creation is that of the control window.
    w32simFailNext(W32SIM_FAULT_CREATE_WINDOW, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(init(), 1);
    ASSERT_EQ(shownBoxes.size(), 1u);
    EXPECT_EQ(shownBoxes[0].text, "Error creating window");
    EXPECT_EQ(shownBoxes[0].caption, "blah");
    EXPECT_EQ(shownBoxes[0].owner, owner);
    EXPECT_EQ(recorderCallCount(), 0) << "the display is never opened";
    // Registration came first and is not undone: the host's class and the module's are both there.
    EXPECT_EQ(w32simClassCount(), 2);
    EXPECT_EQ(controlWindow(), nullptr);

    shownBoxes.clear();
    // Until quit removes the class, each further start stops at registration and never reaches
    // window creation.
    EXPECT_EQ(init(), 1) << "half-started: the class is still there";
    ASSERT_EQ(shownBoxes.size(), 1u);
    EXPECT_EQ(shownBoxes[0].text, "Error registering window class");

    recorderReset();
    EXPECT_NE(quit(), 0) << "the class is removed";
    EXPECT_EQ(glideCalls("grGlideShutdown"), 1) << "a shutdown with no display open";
    EXPECT_EQ(pump(), 0) << "no window, so no quit message";
    // With the class gone, a start goes through again and opens at the original place.
    EXPECT_EQ(init(), 0);
    EXPECT_EQ(windowInfo(controlWindow()).rect.left, 50);
    quit();
    pump();
}
