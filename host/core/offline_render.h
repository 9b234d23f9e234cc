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
};

// Steps `run` to its end, writing frames firstFrame.. to `sink`.
int renderOffline(Run* run, OutputSink* sink, const RenderRequest* request);
