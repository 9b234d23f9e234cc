// A recording window procedure and expected-message tables for the Win32 stand-in's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "message_pump.h"
#include "w32sim.h"
#include "win32api.h"

// What the recording procedure saw: one row per message, with the window's outer rectangle at
// that moment (so a test sees what GetWindowRect said while WM_MOVE was handled).
struct Seen {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    RECT rect;
};

constexpr uint64_t anyValue = ~uint64_t(0);

// One row of an expected sequence. `window` indexes the handles the test passes to
// expectSequence; wParam and lParam are checked unless anyValue.
struct Step {
    int window;
    UINT message;
    uint64_t wParam = anyValue;
    uint64_t lParam = anyValue;
};

const char* messageName(UINT message);

// The recording procedure: records, then answers as the test set it up (default DefWindowProcA).
LRESULT CALLBACK recordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// What recordingProc answers for a message instead of calling DefWindowProcA.
void answerWith(UINT message, LRESULT result);
// A handler run (after recording) instead of DefWindowProcA for a message.
using MessageHandler = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
void handleWith(UINT message, MessageHandler handler);

std::vector<Seen> takeSeen();  // what was recorded since the last take, and forget it
void forgetSeen();

// Compare what was recorded with a table; a failure lists both sequences.
::testing::AssertionResult matchesSequence(const std::vector<Seen>& seen, const std::vector<Step>& expected,
                                           const std::vector<HWND>& windows);


// Registers the class "W32Test" (recordingProc, instance testInstance) and checks, at the end,
// that the test left no window, class or queued message behind.
class Win32Test : public ::testing::Test {
protected:
    static inline const HINSTANCE testInstance = reinterpret_cast<HINSTANCE>(0x5150000);
    void SetUp() override;
    void TearDown() override;
    // A window of class W32Test; destroyed at the end if the test did not.
    HWND create(DWORD style, DWORD exStyle = 0, HWND parent = nullptr, int x = 50, int y = 50,
                int width = 288, int height = 256, const char* title = "Vorthane");
    std::vector<HWND> created;
};
