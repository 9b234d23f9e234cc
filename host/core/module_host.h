// The module host: loads the visualization library, gives it a window of the host's own, and
// keeps the calling order (configure; initialise, render per frame, quit).
#pragma once

#include <cstdint>

#include "vis_module.h"
#include "win32api.h"

#ifdef _WIN32
#define MODULE_FILE_NAME "vis_vrth.dll"
#else
#define MODULE_FILE_NAME "vis_vrth.so"
#endif

#define CONTROL_WINDOW_CLASS "ZindVis"

typedef void (*ControlWindowListener)(void* user, HWND window, int event);

struct ModuleHost {
    char path[4096];
    HMODULE library;
    VisHeader* header;
    VisModule* module;
    HWND hostWindow;            // ownerWindow: receives the key releases the control window passes on
    bool classRegistered;
    bool started;               // initEntry returned 0 and quitEntry has not run
    int initResult;
    int quitResult;
    bool quitMessage;           // the thread has taken WM_QUIT since the start
    int hostKeyReleases;        // WM_KEYUP messages that reached hostWindow
    HWND controlWindow;         // the module's "ZindVis" window while it exists
    ControlWindowListener listener;   // the live player's mirror of the control window
    void* listenerUser;
};

// The default module path: MODULE_FILE_NAME beside the running program (in the build tree, one
// folder above the GStreamer plug-in's), or, installed, in the folder MODULE_FROM_INSTALLED_PROGRAM
// (MODULE_FROM_INSTALLED_GST_PLUGIN) names relative to the program's (the plug-in's) own file.
void moduleDefaultPath(char* path, int size);

// Loads the library at `path`, finds its header and module 0 and opens the host window.
int moduleHostCreate(ModuleHost* host, const char* path);
void moduleHostDestroy(ModuleHost* host);

// The about box: configEntry. Returns its result in *result.
int moduleHostAbout(ModuleHost* host, int* result);

// initEntry; HOST_MODULE when it returns 1.
int moduleHostStart(ModuleHost* host);
// Dispatches every message waiting for this thread; sets quitMessage when WM_QUIT is taken.
void moduleHostPump(ModuleHost* host);
// Fills channelCount and spectrumBins, then renderEntry.
void moduleHostRender(ModuleHost* host, int channelCount, const uint8_t bins[][VIS_SPECTRUM_BINS]);
// quitEntry (only after a successful start), then drains the quit message it leaves behind.
void moduleHostStop(ModuleHost* host);
