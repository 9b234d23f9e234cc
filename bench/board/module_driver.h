// Drives the real module against the board, as the player would but with no window and a
// fixed spectrum: load vis_vrth.so from the bin folder, start it, render frames, stop it.
#pragma once

#include <stdint.h>

#include <string>

#include "vis_module.h"

struct ModuleDriver {
    HMODULE library;
    VisModule* module;
    uint32_t frame; // frames rendered since start
};

// The bin folder the running program lives in: the module and its textures sit there.
std::string binFolder();

// Loads and starts the module (initEntry). Returns an empty string on success, else the reason.
std::string startModule(ModuleDriver* driver);

// Fills the spectrum with the fixed loud bass pattern of frame `driver->frame` and renders one
// frame (renderEntry; it ends with the swap).
void renderModuleFrame(ModuleDriver* driver);

// quitEntry and unload.
void stopModule(ModuleDriver* driver);
