// Which frame a live show draws now, for every host that shows the frames as their sound is
// heard (live play, the page): from the time of the sound heard, with the module's lead, or
// from the samples fed so far. Each host draws every frame up to the one due, in order.
#pragma once

#include <cstdint>

#include "vis_module.h"

// The module's own figures: its picture reaches the screen this long after renderEntry, so
// each frame is drawn this far ahead of its sound.
int liveModuleLeadMillis(const VisModule* module);
// The lead in seconds, less the user's offset (positive: the picture later against the sound).
double liveLeadSeconds(const VisModule* module, double offsetMillis);

// The frame due when the sound heard is `heardSeconds` into the song and the picture leads it
// by `leadSeconds`; -1 while that clock is before the song's start.
int64_t liveFrameDueHeard(double heardSeconds, double leadSeconds);

// A fed run with `filled` samples at `rate`: the newest frame whose analysis window is
// complete; -1 before the first one's is.
int64_t liveFrameDueFed(int64_t filled, int rate);
// A fed run whose feed has ended after `filled` samples: its last frame, the last one whose
// instant lies within them (-1 when none does).
int64_t liveLastFedFrame(int64_t filled, int rate);
