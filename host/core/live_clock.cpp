// The live clock's rules, the same for live play and the page.
#include "live_clock.h"

#include <cmath>

#include "rates.h"
#include "spectrum.h"

// Turns sound into frame numbers: liveLeadSeconds gives the lead that liveFrameDueHeard adds to
// the heard time, while the fed functions need only sample counts.
int liveModuleLeadMillis(const VisModule* module)
{
    return module->latencyMillis + module->delayMillis;
}

double liveLeadSeconds(const VisModule* module, double offsetMillis)
{
    return (liveModuleLeadMillis(module) - offsetMillis) / 1000.0;
}

int64_t liveFrameDueHeard(double heardSeconds, double leadSeconds)
{
    double clock = heardSeconds + leadSeconds;
    return clock < 0 ? -1 : int64_t(floor(clock * FRAME_RATE));
}

int64_t liveFrameDueFed(int64_t filled, int rate)
{
    int64_t complete = filled - SPECTRUM_WINDOW / 2;
    // Tested before dividing, since integer division truncates towards zero and would make a small
    // shortfall frame 0.
    return complete < 0 ? -1 : complete * FRAME_RATE / rate;
}

int64_t liveLastFedFrame(int64_t filled, int rate)
{
    // Rounds up, then steps back one, so a frame exactly at the end is left out: `rate` samples
    // give FRAME_RATE - 1.
    return (filled * FRAME_RATE + rate - 1) / rate - 1;
}
