// The module loaded as a host loads it, with a host window, a message pump and a message-box recorder.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/vis_module.h"
#include "w32sim.h"

typedef struct ShownBox {
    HWND owner;
    std::string text;
    std::string caption;
    UINT type;
} ShownBox;

typedef struct OwnerMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
} OwnerMessage;

// Every message box shown (answered with boxAnswer) and every message the host window received.
extern std::vector<ShownBox> shownBoxes;
extern int boxAnswer;
extern std::vector<OwnerMessage> ownerMessages;

class LoadedModule : public ::testing::Test {
protected:
    HMODULE library = nullptr;
    VisHeader* header = nullptr;
    VisModule* module = nullptr;
    HWND owner = nullptr;

    void SetUp() override;
    void TearDown() override;
    // The library unloaded and loaded again, its state as at a fresh load; the host fields refilled.
    void reload();
    // Dispatches the thread's messages as the host's loop does; returns the quit messages taken.
    int pump();
    // Glide calls of a name since the recorder was last reset.
    int glideCalls(const char* name);
    // The record's four entry points, called as the host calls them.
    int32_t init() { return module->initEntry(module); }
    int32_t render() { return module->renderEntry(module); }
    int32_t quit() { return module->quitEntry(module); }
    // The control window that exists now, as the stand-in was seen making it.
    HWND controlWindow();
};

// Where the module's own file is, as Win32 names it on the stand-in's drive Z, with the closing backslash.
std::string moduleDirectoryAsWindowsPath(void);
