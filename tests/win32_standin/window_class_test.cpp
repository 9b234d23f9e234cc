// Window classes: unique per (name without case, instance), kept while windows of them exist.
#include <string.h>

#include "recorder.h"

namespace {

// Two different non-null values used purely as keys: the same name under each must count as two
// classes.
const HINSTANCE firstInstance = reinterpret_cast<HINSTANCE>(0x6100000);
const HINSTANCE secondInstance = reinterpret_cast<HINSTANCE>(0x6200000);

enum class Action { registerClass, unregisterClass, createWindow, destroyWindow };

struct ClassStep {
    Action action;
    const char* name;
    HINSTANCE instance;
    // When false, the step must also leave `error`; the 0 in a succeeding row is not compared with
    // anything.
    bool succeeds;
    DWORD error;  // the last error a failing step leaves
    // Counts the fixture's class too, so the story starts from 1, and a failing step must leave
    // the count as it was.
    int classes;  // w32simClassCount() after the step
};

// One story, step by step; the fixture's own class "W32Test" is always there.
const ClassStep classRules[] = {
    {Action::registerClass, "Alpha", firstInstance, true, 0, 2},
    {Action::registerClass, "ALPHA", firstInstance, false, ERROR_CLASS_ALREADY_EXISTS, 2},
    {Action::registerClass, "alpha", secondInstance, true, 0, 3},
    {Action::unregisterClass, "Beta", firstInstance, false, ERROR_CLASS_DOES_NOT_EXIST, 3},
    {Action::createWindow, "aLpHa", firstInstance, true, 0, 3},
    {Action::unregisterClass, "Alpha", firstInstance, false, ERROR_CLASS_HAS_WINDOWS, 3},
    {Action::unregisterClass, "Alpha", secondInstance, true, 0, 2},
    {Action::createWindow, "Alpha", secondInstance, false, ERROR_CANNOT_FIND_WND_CLASS, 2},
    {Action::destroyWindow, nullptr, nullptr, true, 0, 2},
    {Action::unregisterClass, "alpha", firstInstance, true, 0, 1},
    {Action::unregisterClass, "Alpha", firstInstance, false, ERROR_CLASS_DOES_NOT_EXIST, 1},
    {Action::createWindow, "Alpha", firstInstance, false, ERROR_CANNOT_FIND_WND_CLASS, 1},
};

// Each row builds on the classes and window left by the rows before it, so adding, dropping or
// reordering one can shift later results. The count goes from 1 to 2, 2, 3 and is back at 1 by
// step 10.
TEST_F(Win32Test, ClassesFollowWin32sRegistrationRules) {
    HWND window = nullptr;
    for (size_t i = 0; i < std::size(classRules); i++) {
        const ClassStep& step = classRules[i];
        SCOPED_TRACE("step " + std::to_string(i + 1));
        // Clears what the previous step left, so that an expected error can come just from this
        // step's call.
        SetLastError(0);
        bool succeeded = false;
        switch (step.action) {
        case Action::registerClass: {
            WNDCLASSA windowClass = {};
            windowClass.lpfnWndProc = recordingProc;
            windowClass.hInstance = step.instance;
            windowClass.lpszClassName = step.name;
            succeeded = RegisterClassA(&windowClass) != 0;
            break;
        }
        case Action::unregisterClass: succeeded = UnregisterClassA(step.name, step.instance) != FALSE; break;
        case Action::createWindow: {
            HWND made = CreateWindowExA(0, step.name, "", 0, 0, 0, 10, 10, nullptr, nullptr, step.instance, nullptr);
            // A failed creation must not replace the handle: step 8 fails, and step 9 still has to
            // destroy the window from step 5 before step 10 can unregister its class.
            if (made) window = made;
            succeeded = made != nullptr;
            break;
        }
        case Action::destroyWindow: succeeded = DestroyWindow(window) != FALSE; break;
        }
        EXPECT_EQ(succeeded, step.succeeds);
        if (!step.succeeds) {
            EXPECT_EQ(GetLastError(), step.error);
        }
        EXPECT_EQ(w32simClassCount(), step.classes);
    }
}

TEST_F(Win32Test, ClassKeepsItsOwnCopyOfTheName) {
    char name[16];
    strcpy(name, "Scratch");
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = recordingProc;
    windowClass.hInstance = firstInstance;
    windowClass.lpszClassName = name;
    ATOM atom = RegisterClassA(&windowClass);
    ASSERT_NE(atom, 0);
    // "Overwritten" needs 12 of the 16 bytes. A class that had kept the caller's pointer would now
    // bear this name, and the lookup of "scratch" below would fail.
    strcpy(name, "Overwritten");
    HWND window = CreateWindowExA(0, "scratch", "", 0, 0, 0, 10, 10, nullptr, nullptr, firstInstance, nullptr);
    ASSERT_NE(window, nullptr);
    W32simWindowInfo info;
    ASSERT_TRUE(w32simGetWindowInfo(window, &info));
    EXPECT_STREQ(info.className, "Scratch");
    // The window has to go first, since a class with windows refuses to be unregistered.
    DestroyWindow(window);
    // The atom names the class as well as its name does.
    EXPECT_TRUE(UnregisterClassA(MAKEINTATOM(atom), firstInstance));
}

TEST_F(Win32Test, InjectedRegistrationFaultFailsOnceWithTheChosenError) {
    // Arms one failure: the first registration below takes it, and the same structure then
    // registers on the second call.
    w32simFailNext(W32SIM_FAULT_REGISTER_CLASS, ERROR_NOT_ENOUGH_MEMORY);
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = recordingProc;
    windowClass.hInstance = firstInstance;
    windowClass.lpszClassName = "Faulty";
    SetLastError(0);
    EXPECT_EQ(RegisterClassA(&windowClass), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(w32simClassCount(), 1);
    EXPECT_NE(RegisterClassA(&windowClass), 0);
    EXPECT_TRUE(UnregisterClassA("Faulty", firstInstance));
}

}  // namespace
