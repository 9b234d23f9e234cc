// A copy of the built module in a folder of the test's choosing, loaded and driven as a host drives it.
#pragma once

#include <stdint.h>

#include <string>

#include "message_pump.h"
#include "module_loading.h"
#include "vis_module.h"
#include "w32sim.h"

// A fresh empty folder under the system's temporary folder.
std::string freshFolder(const char* tag);
// Makes every folder along `path`; false if one cannot be made.
bool makeFolders(const std::string& path);
bool copyFile(const std::string& from, const std::string& to, long bytes = -1);
void removeTree(const std::string& path);

// The host side: one hidden host window for all tests, one module copy at a time.
struct ModuleRun {
    HMODULE library;
    VisModule* module;
    HWND hostWindow;
    std::string printed;   // what the module wrote to standard output while starting
};

// The hidden host window every test's module is owned by, made at the first call.
HWND hostWindow(void);
// Loads `folder`/vis_vrth.so (copying the built module there first when `copyModule`).
bool loadModuleFrom(ModuleRun* run, const std::string& folder, bool copyModule = true);
// sphereInit with standard output caught in run->printed.
int32_t startModule(ModuleRun* run);
// One frame with the same bins in every channel position given.
void renderModule(ModuleRun* run, int32_t channelCount, uint8_t channel0Level, uint8_t channel1Level);
// sphereQuit, the queue drained, the library unloaded.
int32_t quitAndUnload(ModuleRun* run, bool callQuit = true);

// Pixels of the front buffer equal to the board's null-texture magenta.
int magentaPixels(void);
uint64_t frontBufferHash(void);
