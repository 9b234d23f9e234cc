// The offline drive: frames one after another as fast as they come, each handed with its span
// of sound to a sink (the video encoder, a PNG sequence, a snapshot).
#pragma once

#include <cstdint>

#include "frame_driver.h"

struct RenderSink {
    void* user;
    // Frame `frame` of the song; the sink writes it or not.
    int (*picture)(void* user, int64_t frame, const uint16_t* pixels);
    // The sound of the frames handed over, in order; null when the sink takes no sound.
    int (*sound)(void* user, const float* samples, int count);
};

struct RenderRequest {
    int64_t firstFrame;      // the first frame handed to the sink; earlier ones are drawn only
    int64_t frameCount;      // frames handed to the sink; < 0 for the rest of the song
    bool quiet;
};

enum RenderEnd { RENDER_SONG_END, RENDER_FRAME_LIMIT, RENDER_QUIT_MESSAGE };

struct RenderReport {
    int64_t framesDrawn;     // renderEntry calls
    int64_t framesOut;       // frames handed to the sink
    int64_t samplesOut;      // sound samples per channel handed to the sink
    RenderEnd end;
    int64_t endFrame;        // the frame not drawn: the song's frame count, the limit, or the quit
    double wallSeconds;
};

int renderFrames(FrameDriver* driver, const RenderRequest* request, RenderSink* sink, RenderReport* report);
