// The conformance host: loads the built module, keeps the calling order, and checks each step against the reference.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "call_log.h"
#include "recording_platform.h"
#include "reference_model.h"
#include "vis_module.h"

#define HOST_WINDOW ((HWND)(uintptr_t)0x7070)
#define MODULE_INSTANCE ((HINSTANCE)(uintptr_t)0x5150)

struct LoadedModule {
    void* library;
    VisHeader* header;
    VisModule* module;
};

std::string loadModule(LoadedModule& loaded);
void unloadModule(LoadedModule& loaded);

// Each test loads the module afresh, so its statics start as at a first load.
class ConformanceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    InitSituation situation();
    // Runs sphereInit and checks every call and the lines on standard output.
    int checkedInit(const InitSituation& what, std::string* printed = 0);
    // Runs one frame with the record's spectrum as it stands, checked call for call.
    void checkedFrame(const char* scenario, int frame);
    int checkedQuit();
    bool classRegistered();

    LoadedModule loaded{};
    VisModule* module = 0;
    ReferenceModel model;
    ExpectedCalls expected;
    int doubleProjections = 0;
};
