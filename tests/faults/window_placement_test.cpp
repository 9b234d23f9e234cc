// Windows placed far off the desktop: Win32 keeps coordinates within 16 bits, so no edge overflows (found by fuzzing the control window).
#include <gtest/gtest.h>

#include "w32sim.h"
#include "win32api.h"

// Places windows at extreme coordinates through creation, SetWindowPos and a simulated user move,
// and compares the rectangle read back with a clamped one. Position and size are limited
// separately, so a right or bottom edge may still pass 32767. The fixture registers one window
// class around each test, with a procedure that leaves every message to the default handling.
static LRESULT CALLBACK plainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}

struct FarPlacement {
    int x, y, width, height;
    RECT expected; // outer rectangle after the clamp
};

// Positions clamp to -32768..32767 and sizes to 0..32767. In the third row the left edge becomes
// -32768 and the width 32767, so the right edge is -1; in the last row negative sizes become 0 and
// the edges coincide. The second x is one above INT_MIN, which is the value of CW_USEDEFAULT and
// has no positive counterpart for the negation below.
static const FarPlacement farPlacements[] = {
    {2147483647, 2147483647, 288, 256, {32767, 32767, 32767 + 288, 32767 + 256}},
    {-2147483647 - 1 + 1, -2000000000, 288, 256, {-32768, -32768, -32768 + 288, -32768 + 256}},
    {-589586424, 1583221247, 2147483647, 2147483647, {-32768, 32767, 0 - 1, 32767 + 32767}},
    {100, 100, -5, -2147483647, {100, 100, 100, 100}},
};

class FarPlacements : public ::testing::Test {
protected:
    void SetUp() override
    {
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = plainProc;
        windowClass.lpszClassName = "FarPlacement";
        ASSERT_TRUE(RegisterClassA(&windowClass));
    }
    void TearDown() override
    {
        // The tests destroy their windows first, since a class with live windows cannot be
        // unregistered. Draining the queue keeps leftover messages from the next test.
        UnregisterClassA("FarPlacement", nullptr);
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        }
    }
};

TEST_F(FarPlacements, CreateSetWindowPosAndUserMoveKeepEdgesInSixteenBits)
{
    for (const FarPlacement& p : farPlacements) {
        SCOPED_TRACE(testing::Message() << "at " << p.x << "," << p.y << " size " << p.width << "x" << p.height);
        HWND created = CreateWindowExA(WS_EX_TOOLWINDOW, "FarPlacement", "far", WS_POPUP, p.x, p.y, p.width, p.height,
                                       nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(created, nullptr);
        RECT rect;
        ASSERT_TRUE(GetWindowRect(created, &rect));
        EXPECT_EQ(rect.left, p.expected.left);
        EXPECT_EQ(rect.top, p.expected.top);
        EXPECT_EQ(rect.right, p.expected.right);
        EXPECT_EQ(rect.bottom, p.expected.bottom);

        HWND moved = CreateWindowExA(WS_EX_TOOLWINDOW, "FarPlacement", "moved", WS_POPUP | WS_VISIBLE, 10, 10, 50, 50,
                                     nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(SetWindowPos(moved, nullptr, p.x, p.y, p.width, p.height, SWP_NOZORDER));
        ASSERT_TRUE(GetWindowRect(moved, &rect));
        EXPECT_EQ(rect.left, p.expected.left);
        EXPECT_EQ(rect.bottom, p.expected.bottom);
        // And back from there: the difference of two far edges must not overflow either.
        ASSERT_TRUE(SetWindowPos(moved, nullptr, -p.x, -(p.y / 2), 10, 10, SWP_NOZORDER));
        ASSERT_TRUE(w32simUserMove(moved, p.x, p.y));
        // Messages left by the move are dispatched before the rectangle is read.
        MSG message;
        while (PeekMessageA(&message, moved, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
        ASSERT_TRUE(GetWindowRect(moved, &rect));
        EXPECT_EQ(rect.left, p.expected.left);
        EXPECT_EQ(rect.top, p.expected.top);
        DestroyWindow(moved);
        DestroyWindow(created);
    }
}

// Only the width is defaulted. Measured from -32768 it exceeds 32767 and is cut to that, giving a
// right edge of -1. The height is measured from 0, so the bottom is 576, three quarters of 768.
TEST_F(FarPlacements, DefaultSizeOfAFarOverlappedWindowIsMeasuredFromItsClampedPlace)
{
    // The default size is the desktop's 3/4 less the position: from a position near INT_MIN
    // that difference overflowed.
    HWND window = CreateWindowExA(0, "FarPlacement", "far", WS_OVERLAPPED, -2147483647, 0, CW_USEDEFAULT, 0, nullptr,
                                  nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    RECT rect;
    ASSERT_TRUE(GetWindowRect(window, &rect));
    EXPECT_EQ(rect.left, -32768);
    EXPECT_EQ(rect.right, -32768 + 32767);
    EXPECT_EQ(rect.top, 0);
    EXPECT_EQ(rect.bottom, 576);
    DestroyWindow(window);
}
