// The offline render: every frame of the song as fast as it comes, the wanted ones written to
// the output, with progress on the way.
#pragma once

#include <cstdint>

#include "output_sink.h"
#include "run.h"

struct RenderRequest {
    int64_t firstFrame;      // the first frame written; earlier ones are drawn only
    int64_t frameCount;      // frames written at most; < 0 for the rest of the song
    bool quiet;              // no progress
    bool progressOnStderr;   // progress on stderr only: a terminal's line, or key=value lines
                             // when stderr is not a terminal
    int boardWorkers;        // < 0: each picture read after its frame (a snapshot); otherwise the
                             // board's workers, the pictures coming from its presenter in order
    double untilSilence;     // > 0: the run ends after this long of silence (in the song's time),
                             // or, from a live source, of waiting for sound that does not come
                             // (the wall clock's)
    bool liveSource;         // the sound arrives as it is played (a FIFO, a pipe, a capture)
};

// Starts `run` and steps it to its end, writing frames firstFrame.. to `sink`.
int renderOffline(Run* run, OutputSink* sink, const RenderRequest* request);

// The frame the run is expected to end before: the song's estimated length or the limit, the
// nearer; < 0 when neither is known.
int64_t renderExpectedEnd(const Run* run, const RenderRequest* request);

// The board's workers for a render of `threads` threads (0: the cores; 1: everything on the
// run's thread, so none): a third of them, at least one. The board draws a frame in about half
// the time x264 encodes it, and the encoders take the rest.
int renderBoardWorkers(int threads);
