// Per-thread queues: Win32's retrieval order, filters, WM_PAINT synthesis and other threads.
#include <atomic>
#include <thread>

#include "recorder.h"

namespace {

// These tests post, send and invalidate, then read the thread's queue back to pin down retrieval
// order, filtering and window ownership. expectTaken drains the queue with GetMessageA against a
// table of Taken rows, turns handles into indices through indexIn, and finally requires that
// nothing is left. Worker threads check that a foreign DestroyWindow is refused, that a send runs
// on the owner's thread and that a thread's end removes its windows; each worker is joined before
// its results are read.
struct Taken {
    int window;     // index into the test's windows; -1 for a thread message
    UINT message;
    WPARAM wParam;
    BOOL result;    // what GetMessageA answered
};

// A null handle also gives -1 as long as windows holds no null, which is how thread messages and
// WM_QUIT are written in the tables.
int indexIn(const std::vector<HWND>& windows, HWND window) {
    for (size_t i = 0; i < windows.size(); i++)
        if (windows[i] == window) return int(i);
    return -1;
}

// GetMessageA waits on an empty queue, so expected must not hold more rows than there are messages
// to take.
void expectTaken(const std::vector<Taken>& expected, const std::vector<HWND>& windows) {
    for (size_t i = 0; i < expected.size(); i++) {
        SCOPED_TRACE("message " + std::to_string(i + 1));
        MSG message;
        BOOL result = GetMessageA(&message, nullptr, 0, 0);
        // GetMessageA answers FALSE for WM_QUIT, so a quit row carries FALSE and the others TRUE.
        EXPECT_EQ(result, expected[i].result);
        EXPECT_EQ(indexIn(windows, message.hwnd), expected[i].window);
        EXPECT_EQ(message.message, expected[i].message) << messageName(message.message);
        EXPECT_EQ(message.wParam, expected[i].wParam);
        if (message.message == WM_PAINT) DispatchMessageA(&message);  // validates: paint comes once
    }
    MSG message;
    // Anything beyond the table is caught here, including a WM_PAINT that comes back because its
    // window was not validated.
    EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE));
}

TEST_F(Win32Test, QuitComesAfterEveryPostedMessageEvenLaterOnes) {
    HWND window = create(WS_SYSMENU);
    PostMessageA(window, WM_USER + 1, 1, 0);
    PostMessageA(nullptr, WM_USER + 2, 2, 0);
    PostQuitMessage(7);
    PostMessageA(window, WM_USER + 3, 3, 0);
    // Three posts and the pending quit make 4: the quit counts towards the length although it is
    // retrieved last.
    EXPECT_EQ(w32simQueueLength(), 4);
    expectTaken({{0, WM_USER + 1, 1, TRUE}, {-1, WM_USER + 2, 2, TRUE}, {0, WM_USER + 3, 3, TRUE},
                 {-1, WM_QUIT, 7, FALSE}},
                {window});
    EXPECT_EQ(w32simQueueLength(), 0);
}

TEST_F(Win32Test, PaintIsSynthesizedLastAndOnlyUntilValidated) {
    HWND window = create(WS_VISIBLE | WS_SYSMENU);
    PostQuitMessage(0);
    PostMessageA(window, WM_USER, 0, 0);
    // The paint has been due since creation, yet it comes third, after the post and even after
    // WM_QUIT.
    expectTaken({{0, WM_USER, 0, TRUE}, {-1, WM_QUIT, 0, FALSE}, {0, WM_PAINT, 0, TRUE}}, {window});
}

TEST_F(Win32Test, PaintRepeatsWhileNobodyValidates) {
    HWND window = create(WS_VISIBLE | WS_SYSMENU);
    HWND hidden = create(WS_SYSMENU);
    answerWith(WM_PAINT, 0);  // a procedure that paints nothing and calls no BeginPaint
    MSG message;
    // Nothing is posted in this loop. Each peek produces WM_PAINT anew because the window is still
    // invalid, and PM_REMOVE does not clear that state.
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(message.message, UINT(WM_PAINT));
        EXPECT_EQ(message.hwnd, window);  // never the hidden one
        DispatchMessageA(&message);
    }
    // A filter that leaves WM_PAINT out sees nothing.
    EXPECT_FALSE(PeekMessageA(&message, nullptr, WM_KEYDOWN, WM_USER, PM_REMOVE));
    // BeginPaint validates, and asks for the erase first: the class has no brush, so nobody erased.
    forgetSeen();
    PAINTSTRUCT paint;
    HDC context = BeginPaint(window, &paint);
    EXPECT_NE(context, nullptr);
    EXPECT_TRUE(paint.fErase);
    // The window is 288 wide and the frame takes 3 on each side, so the client area ends at 288 -
    // 6 = 282.
    EXPECT_EQ(paint.rcPaint.right, 282);
    EXPECT_TRUE(EndPaint(window, &paint));
    // The erase message carries the paint context in wParam, so it must be the same one BeginPaint
    // returned.
    EXPECT_TRUE(matchesSequence(takeSeen(), {{0, WM_ERASEBKGND, uint64_t(reinterpret_cast<uintptr_t>(context)), 0}}, {window}));
    EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
    // Invalidated again, it paints again.
    EXPECT_TRUE(InvalidateRect(window, nullptr, FALSE));
    // Invalidating a hidden window brings no paint: the next peek names the visible one, and once
    // that is validated nothing remains.
    EXPECT_TRUE(InvalidateRect(hidden, nullptr, FALSE));
    ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.hwnd, window);
    // A null rectangle validates the whole client area, which ends the paint without dispatching
    // it.
    EXPECT_TRUE(ValidateRect(window, nullptr));
    EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(Win32Test, FiltersSelectByWindowAndRangeButQuitIgnoresThem) {
    HWND first = create(WS_SYSMENU);
    HWND second = create(WS_SYSMENU);
    PostMessageA(first, WM_USER + 1, 0, 0);
    PostMessageA(second, WM_USER + 2, 0, 0);
    PostMessageA(nullptr, WM_USER + 3, 0, 0);
    MSG message;
    // Zero for both ends of the range means no message filter, so only the window counts and the
    // earlier post to first is passed over.
    ASSERT_TRUE(PeekMessageA(&message, second, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(message.message, UINT(WM_USER + 2));
    EXPECT_EQ(w32simQueueLength(), 3);  // PM_NOREMOVE left it
    ASSERT_TRUE(PeekMessageA(&message, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, UINT(WM_USER + 3));  // thread messages only
    ASSERT_TRUE(PeekMessageA(&message, nullptr, WM_USER + 2, WM_USER + 2, PM_REMOVE));
    EXPECT_EQ(message.hwnd, second);
    PostQuitMessage(3);
    // Neither filter fits the quit: it belongs to no window, and WM_QUIT lies outside WM_USER + 5
    // to WM_USER + 9. It is delivered all the same.
    ASSERT_TRUE(PeekMessageA(&message, second, WM_USER + 5, WM_USER + 9, PM_REMOVE));
    EXPECT_EQ(message.message, UINT(WM_QUIT));
    EXPECT_EQ(message.wParam, WPARAM(3));
    // This was posted first, but the filters above passed over it, so it is still waiting.
    ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, UINT(WM_USER + 1));
    // A filter naming no window is an error, not a wait.
    DestroyWindow(second);
    SetLastError(0);
    // The answer is -1, not FALSE, so a loop that tests only for nonzero would carry on after this
    // error.
    EXPECT_EQ(GetMessageA(&message, second, 0, 0), -1);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(Win32Test, DestroyWindowIsRefusedToOtherThreads) {
    HWND window = create(WS_VISIBLE | WS_SYSMENU);
    forgetSeen();
    // Starting from TRUE makes the later check prove that the call really answered FALSE.
    BOOL destroyed = TRUE;
    DWORD error = 0;
    std::thread([&] {
        SetLastError(0);
        destroyed = DestroyWindow(window);
        // The last error is kept per thread, so it has to be read here and not after the join.
        error = GetLastError();
    }).join();
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(error, DWORD(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(IsWindow(window));
    EXPECT_TRUE(takeSeen().empty());
}

// Another thread's SendMessageA runs on the window's thread while it waits for messages, and a
// post from there wakes it.
TEST_F(Win32Test, OtherThreadsSendAndPostThroughTheOwnersLoop) {
    HWND window = create(WS_SYSMENU);
    forgetSeen();
    DWORD owner = GetCurrentThreadId();
    std::atomic<DWORD> ranOn{0};
    // The procedure answers with the thread it runs on.
    handleWith(WM_USER + 5, [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return LRESULT(GetCurrentThreadId()); });
    std::thread sender([&] {
        // SendMessageA returns only when the owner has run the handler, so the post below follows
        // it and ranOn is set before the owner can receive WM_USER + 6.
        ranOn = DWORD(SendMessageA(window, WM_USER + 5, 0, 0));
        PostMessageA(window, WM_USER + 6, 0, 0);
    });
    MSG message;
    ASSERT_EQ(GetMessageA(&message, nullptr, 0, 0), TRUE);  // blocks until the post
    sender.join();
    EXPECT_EQ(message.message, UINT(WM_USER + 6));
    EXPECT_EQ(ranOn.load(), owner);
    // WM_USER + 6 was taken from the queue but not dispatched, so the procedure saw only the sent
    // message.
    EXPECT_TRUE(matchesSequence(takeSeen(), {{0, WM_USER + 5}}, {window}));
}

TEST_F(Win32Test, AThreadThatEndsTakesItsWindowsWithIt) {
    std::vector<std::pair<HWND, W32simWindowEvent>> events;
    w32simSetWindowObserver([](void* user, HWND window, W32simWindowEvent event) {
        static_cast<std::vector<std::pair<HWND, W32simWindowEvent>>*>(user)->push_back({window, event});
    }, &events);
    HWND made = nullptr;
    std::thread([&] {
        // The window is not made through create, so TearDown knows nothing of it; only the
        // thread's end can remove it.
        made = CreateWindowExA(0, "W32Test", "worker", WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr, testInstance, nullptr);
        PostMessageA(made, WM_USER, 0, 0);
    }).join();
    // The observer holds the address of events, so it is removed before that vector goes out of
    // scope.
    w32simSetWindowObserver(nullptr, nullptr);
    ASSERT_NE(made, nullptr);
    EXPECT_FALSE(IsWindow(made));
    EXPECT_EQ(w32simWindowCount(), 0);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], std::make_pair(made, W32SIM_WINDOW_CREATED));
    EXPECT_EQ(events[1], std::make_pair(made, W32SIM_WINDOW_DESTROYED));
}

}  // namespace

namespace {

TEST(Kernel, ThreadIdsAndTicks) {
    DWORD mine = GetCurrentThreadId();
    EXPECT_EQ(GetCurrentThreadId(), mine);
    DWORD other = 0;
    std::thread([&] { other = GetCurrentThreadId(); }).join();
    EXPECT_NE(other, mine);
    DWORD before = GetTickCount();
    Sleep(30);
    // Unsigned subtraction gives the right elapsed time even if the tick count wraps between the
    // two reads.
    EXPECT_GE(GetTickCount() - before, 29u);  // whole milliseconds, truncated
}

}  // namespace
