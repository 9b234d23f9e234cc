// The live stage: the board's picture in an SDL window, the sound on an SDL audio device (or
// what the sound server captures, or raw sound from a pipe, visualized), the module's control
// window mirrored as a real one.
#pragma once

#include "input_script.h"
#include "options.h"

// Lists the devices play --capture can open, on stdout.
int liveListDevices();
// Runs the live visualization of the song (or the demo track), or of a capture device.
int livePlay(const Options* options, InputScript* script);
