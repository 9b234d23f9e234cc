// The live stage: the board's picture in an SDL window, the sound on an SDL audio device (or
// an SDL capture device's sound visualized), the module's control window mirrored as a real one.
#pragma once

#include "input_script.h"
#include "module_host.h"
#include "options.h"

// Lists the capture devices on stdout.
int liveListDevices();
// Runs the live visualization; the song (or the demo track) is opened here.
int livePlay(const Options* options, ModuleHost* host, InputScript* script);
