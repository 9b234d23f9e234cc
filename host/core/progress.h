// The progress report of an offline render: a \r-updated line on a terminal's stderr, and plain
// key=value lines on stdout when stdout is not a terminal (for scripts and tests), or on stderr
// for a run whose stdout holds something else.
#pragma once

#include <cstdint>

struct Progress {
    bool line;              // stderr is a terminal
    bool keyValues;         // stdout is not a terminal
    bool keyValuesOnStderr; // the key=value lines go to stderr (stdout is another's)
    bool quiet;
    int64_t total;          // frames expected, -1 when unknown
    double start;
    double lastReport;
};

void progressCreate(Progress* progress, int64_t total, bool quiet);
// `done` frames of `total` made so far.
void progressUpdate(Progress* progress, int64_t done, bool final);
// The run stopped before its end: a terminal's progress line is ended so what follows starts
// on a line of its own.
void progressAbandon(Progress* progress);
