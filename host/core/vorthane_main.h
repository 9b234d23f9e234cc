// The whole program as a function, so tests and benchmarks can run it in-process.
#pragma once

#include <cstdint>

#include "run.h"

struct Options;
struct InputScript;

int vorthaneMain(int argc, char** argv);

// What an offline run measured: frames and seconds per stage (decode, spectrum, module and
// board, output), for the benchmark.
struct RunStats {
    int64_t framesDrawn;
    int64_t framesWritten;
    double stageSeconds[RUN_STAGES];
    double wallSeconds;
};

// render or snapshot with parsed options; `stats` may be null.
int vorthaneRunOffline(const Options* options, InputScript* script, RunStats* stats);
