// The module's real message boxes: the about box and the start-up failure box, read and closed
// from a timer while the module waits in MessageBoxA, as a user would close them.
#include <string.h>

#include "recorder_fixture.h"

struct SeenBox {
    bool found;
    std::string title;
    std::string text;
    HWND owner;
};

static SeenBox seenBox;

static BOOL CALLBACK closeDialog(HWND window, LPARAM)
{
    char className[32] = {};
    GetClassNameA(window, className, sizeof className);
    if (strcmp(className, "#32770") != 0 || !IsWindowVisible(window))
        return TRUE;
    char text[512] = {};
    seenBox.found = true;
    GetWindowTextA(window, text, sizeof text);
    seenBox.title = text;
    // The box's text sits in its static control; its id is 0xFFFF in every message box.
    GetDlgItemTextA(window, 0xFFFF, text, sizeof text);
    seenBox.text = text;
    seenBox.owner = GetWindow(window, GW_OWNER);
    PostMessageA(window, WM_COMMAND, IDOK, 0);
    return FALSE;
}

static void CALLBACK closeBoxTimer(HWND, UINT, UINT_PTR, DWORD)
{
    if (!seenBox.found)
        EnumThreadWindows(GetCurrentThreadId(), closeDialog, 0);
}

// Runs `entry` with a timer that reads and closes the first message box it shows.
static int32_t answerBox(const LoadedModule& module, int entry)
{
    seenBox = SeenBox{};
    UINT_PTR timer = SetTimer(nullptr, 0, 50, closeBoxTimer);
    int32_t result = callEntry(module, entry);
    KillTimer(nullptr, timer);
    return result;
}

TEST_F(RecorderHost, AboutBoxIsOwnedByTheHostAndAnsweredOk)
{
    load();
    EXPECT_EQ(answerBox(module, ModuleConfigEntry), IDOK);
    ASSERT_TRUE(seenBox.found);
    EXPECT_EQ(seenBox.title, "Configuration");
    EXPECT_EQ(seenBox.owner, hostWindow);
    const std::string tail = "\n-- This is just a demonstration module, it really isn't\n   supposed to be enjoyable --";
    ASSERT_GT(seenBox.text.size(), tail.size());
    EXPECT_EQ(seenBox.text.substr(seenBox.text.size() - tail.size()), tail);
    EXPECT_EQ(callNames().size(), 0u) << "configuring touches no Glide";
}

TEST_F(RecorderHost, SecondStartShowsTheRegistrationBoxAndKeepsTheFirstWindow)
{
    load();
    ASSERT_EQ(start(), 0);
    HWND first = FindWindowA("ZindVis", nullptr);
    ASSERT_NE(first, nullptr);
    resetCalls();
    EXPECT_EQ(answerBox(module, ModuleInitEntry), 1);
    ASSERT_TRUE(seenBox.found);
    EXPECT_EQ(seenBox.title, "blah");
    EXPECT_EQ(seenBox.text, "Error registering window class");
    EXPECT_EQ(seenBox.owner, hostWindow);
    EXPECT_TRUE(IsWindow(first));
    EXPECT_EQ(callNames().size(), 0u) << "a failed start changes nothing on the board";
    EXPECT_NE(stop(), 0);
}
