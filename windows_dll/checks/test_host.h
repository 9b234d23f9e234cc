// What every Windows test host shares: the module loaded by path and read by byte offset, a host
// window that owns the control window, the message pump, and folders made for the module.
#pragma once

#include <stdint.h>

#include <string>

#include "win32_test_api.h"

// The records' offsets as the host sees them; the test reads by these and never by field name.
enum RecordOffset {
    HeaderVersion = 0,
    HeaderText = 4,
    HeaderModuleByIndex = 8,
    ModuleText = 0,
    ModuleOwnerWindow = 4,
    ModuleInstance = 8,
    ModuleSampleRate = 12,
    ModuleChannelCount = 16,
    ModuleLatency = 20,
    ModuleDelay = 24,
    ModuleSpectrumChannels = 28,
    ModuleWaveformChannels = 32,
    ModuleSpectrumBins = 36,
    ModuleWaveformSamples = 1188,
    ModuleConfigEntry = 2340,
    ModuleInitEntry = 2344,
    ModuleRenderEntry = 2348,
    ModuleQuitEntry = 2352,
    ModuleUserValue = 2356,
    ModuleRecordSize = 2360,
};

struct LoadedModule {
    HMODULE library = nullptr;
    uint8_t* header = nullptr;
    uint8_t* record = nullptr;
};

// LoadLibraryA, lyraboxVisGetHeader, moduleByIndex(0). Empty `why` on success.
LoadedModule loadModule(const std::string& path, std::string* why);
void unloadModule(LoadedModule* module);

// GetProcAddress as a plain address: the caller casts it to the entry's real type.
void* procAddress(HMODULE library, const char* name);

int32_t readInt32(const uint8_t* base, int offset);
void* readPointer(const uint8_t* base, int offset);
void writePointer(uint8_t* base, int offset, void* value);

// Calls the entry point stored at `offset` of the record, as the host does (cdecl).
int32_t callEntry(const LoadedModule& module, int offset);

// Fills ownerWindow and moduleInstance as a host does before its first call.
void fillHostFields(const LoadedModule& module, HWND hostWindow);

// The host's own window: visible, owning the control window, counting the key releases it gets.
struct HostWindowLog {
    int keyReleases;
    WPARAM lastKey;
    LPARAM lastKeyFlags;
};
HWND openHostWindow(HostWindowLog* log);
void closeHostWindow(HWND window);

// Dispatches this thread's messages for `millis`, or until `until` says stop; counts WM_QUIT.
struct PumpResult {
    int quitMessages;
};
PumpResult pumpMessages(int millis, bool (*until)(void* user) = nullptr, void* user = nullptr);

// The cap on waits for what the real window system does (input arriving, a window painted).
// Each wait ends as soon as its condition holds; the cap only bounds a failing run, so a slow
// or loaded machine still passes.
enum { WINDOW_SYSTEM_WAIT_MILLIS = 10000 };

// Dispatches this thread's messages until `window` is the foreground window (or the cap).
// True when it is.
bool pumpUntilForeground(HWND window);

// Presses or releases `key` as real keyboard input (SendInput): it reaches the foreground window.
void sendKey(WORD key, bool release);

// The folder of the running test program, with its closing backslash.
std::string programFolder(void);

// Makes every folder of `path` (a full path without its closing backslash). False when one fails.
bool makeFolders(const std::string& path);

// Copies the named files from folder `from` into folder `to` (both with closing backslash).
bool copyFiles(const std::string& from, const std::string& to, const char* const* names, int count);

// The windows of the calling thread, class names in order.
std::string threadWindowClasses(void);
