// The fixture of the recording host: the recording glide2x.dll loaded first, then the module,
// a host window, and the recorder's calls read back by name.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recording_glide.h"
#include "test_host.h"

class RecorderHost : public ::testing::Test {
public:
    void SetUp() override;
    void TearDown() override;

    // Loads the module from `path` (the build's own vis_vrth.dll when empty) and fills the host fields.
    void load(const std::string& path = "");
    void unload();

    // initEntry and quitEntry as the host calls them; quitting also takes the quit messages.
    int32_t start();
    int32_t stop(int* quitMessages = nullptr);

    // Names of the Glide calls recorded since the last reset, and how many of one name.
    std::vector<std::string> callNames();
    int callCount(const std::string& name);
    std::vector<std::string> pathsGiven(const std::string& name);
    void resetCalls();

    std::string moduleFolder(); // the build's bin folder, where vis_vrth.dll is built

    HMODULE recorder = nullptr;
    RecorderCallCount recordedCount = nullptr;
    RecorderCall recordedCall = nullptr;
    RecorderReset recordedReset = nullptr;
    LoadedModule module;
    HostWindowLog hostLog = {};
    HWND hostWindow = nullptr;
};
