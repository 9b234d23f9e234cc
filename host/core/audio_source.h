// Where the host's sound comes from: a stream of interleaved float samples at the working rate,
// pulled a block at a time (a decoded song, the demo track, a capture device).
#pragma once

#include <cstdint>

#include "song_tags.h"

// Sample frames a source is asked for at a time, by every reader of a source.
#define SOURCE_READ_FRAMES 4096
// The samples a resampled length may differ from its header's count by.
#define SOURCE_RESAMPLED_SLACK 16

struct AudioSource {
    int channelCount;                // 1 or 2: the module's channelCount
    int rate;                        // samples per second per channel
    int64_t lengthEstimate;          // samples per channel, -1 when unknown
    int64_t lengthSlack;             // how far the decoded length may pass the estimate: a few
                                     // samples of resampling when the header counts the samples
    bool cutShort;                   // the file ends inside its container's last unit (damaged)
    char name[512];                  // for messages: the file, or "the demo track"
    SongTags tags;                   // what the song says about itself; empty when it says nothing
    void* state;
    // Reads up to `maxFrames` sample frames into `out` (channelCount floats each); *got = 0
    // only at the end of the stream. Returns a HostStatus: HOST_INTERRUPTED, saying nothing,
    // when Ctrl-C ended a wait for a pipe's writer or the network.
    int (*read)(AudioSource* source, float* out, int maxFrames, int* got);
    void (*close)(AudioSource* source);
};

void audioSourceClose(AudioSource* source);

// The demo track, synthesized by the program (demo_track.cpp).
int demoTrackOpen(AudioSource* source);
#define DEMO_TRACK_SECONDS 30

// Raw PCM as players write it to a pipe (--raw RATE:BITS:CHANNELS, MPD's FIFO output writes
// 44100:16:2): interleaved little-endian samples, BITS 8, 16 or 32 signed integers, 24 signed
// integers in four bytes each (as MPD writes them), or "f" for 32-bit float.
struct RawPcmFormat {
    int rate;
    int bits;                        // 8, 16, 24 or 32; 32 for float
    bool isFloat;
    int channels;
};
