// A stand-in visualization module for the player's tests: it logs what the host hands it
// (calling order, windows, channel counts, each frame's bins) and can fail or quit on request.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vis_module.h"
#include "win32api.h"

// The exported function hands out a header whose lookup leads to the one module record, and that
// record holds the config, init, render and quit functions. Init sets the three variables below,
// render reads and advances them, and quit closes the log. Without an open log, as before init,
// the calls still work but write nothing.
static FILE* logFile;
static int framesSeen;
// Frames count from 0, so -1 matches none and no quit is posted.
static int quitAtFrame = -1;

static int32_t recordConfig(VisModule* module)
{
    if (logFile) fprintf(logFile, "config owner=%d\n", module->ownerWindow != nullptr);
    return 7;
}

static int32_t recordInit(VisModule* module);
static int32_t recordRender(VisModule* module);
static int32_t recordQuit(VisModule* module);

static VisModule recordingModule = {"Recorder", nullptr, nullptr, 0, 0, 25, 25, 2, 0, {}, {}, recordConfig, recordInit,
                                    recordRender, recordQuit, 0};
static VisModule* moduleByIndex(int32_t index) { return index == 0 ? &recordingModule : nullptr; }
static VisHeader recordingHeader = {VIS_INTERFACE_VERSION, "Recorder for tests", moduleByIndex};

static int32_t recordInit(VisModule* module)
{
    const char* path = getenv("VORTHANE_TEST_LOG");
    logFile = path ? fopen(path, "w") : nullptr;
    const char* quitAt = getenv("VORTHANE_TEST_QUIT_AT");
    quitAtFrame = quitAt ? atoi(quitAt) : -1;
    framesSeen = 0;
    HMODULE self = LoadLibraryA(getenv("VORTHANE_TEST_MODULE_PATH") ? getenv("VORTHANE_TEST_MODULE_PATH") : "");
    if (logFile)
        fprintf(logFile, "init owner=%d instance_is_library=%d\n", module->ownerWindow != nullptr,
                self != nullptr && module->moduleInstance == reinterpret_cast<HINSTANCE>(self));
    if (self) FreeLibrary(self);
    // Only the variable's presence counts: a value of "0" makes init fail too.
    if (getenv("VORTHANE_TEST_FAIL_INIT")) {
        MessageBoxA(module->ownerWindow, "Recorder refuses to start", "blah", MB_OK);
        return 1;
    }
    return 0;
}

// One line a frame: the frame, channelCount, then per channel the loudest bin, its value and
// the sum of all bins.
static int32_t recordRender(VisModule* module)
{
    if (logFile) {
        fprintf(logFile, "render %d channels=%d", framesSeen, module->channelCount);
        // Logs every channel slot, whatever channelCount says.
        for (int channel = 0; channel < VIS_MAX_CHANNELS; channel++) {
            int peak = 0, sum = 0;
            for (int bin = 0; bin < VIS_SPECTRUM_BINS; bin++) {
                sum += module->spectrumBins[channel][bin];
                // The strict comparison keeps the lowest bin on a tie: bins 0, 9, 9 followed by
                // zeros give peak 1, value 9, sum 18.
                if (module->spectrumBins[channel][bin] > module->spectrumBins[channel][peak]) peak = bin;
            }
            fprintf(logFile, " peak%d=%d value%d=%d sum%d=%d", channel, peak, channel, module->spectrumBins[channel][peak],
                    channel, sum);
        }
        fprintf(logFile, "\n");
    }
    // Compared before the increment, so a value of 3 posts the quit during the fourth render,
    // after its line is logged.
    if (framesSeen == quitAtFrame) PostQuitMessage(0);
    framesSeen++;
    return 0;
}

static int32_t recordQuit(VisModule* module)
{
    if (logFile) {
        fprintf(logFile, "quit\n");
        fclose(logFile);
        // Cleared so that a later call cannot write to the closed file.
        logFile = nullptr;
    }
    return 1;
}

// C linkage and default visibility keep the plain name exported for lookup in the built library.
extern "C" __attribute__((visibility("default"))) VisHeader* lyraboxVisGetHeader(void) { return &recordingHeader; }
