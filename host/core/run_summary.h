// The one summary every way of running ends with: a short sentence on a terminal, key=value
// lines for scripts (stdout not a terminal, or --stats).
#pragma once

#include <cstdint>

#include "run.h"

struct RunSummary {
    const char* verb;          // "rendered", "played", ...
    const char* output;        // what was written; null when nothing is written (live)
    int64_t framesWritten;     // < 0 when the run writes no frames
    double wallSeconds;        // the whole run, the output's finishing included
    bool stats;                // the time spent per stage too, and always key=value lines
    bool controlWindowSeen;    // live: the control window's outer rectangle when last seen
    RECT controlWindow;
    const char* captureDevice; // capturing: the device opened; null otherwise
    float capturePeak;
};

void runPrintSummary(const Run* run, const RunSummary* summary);
