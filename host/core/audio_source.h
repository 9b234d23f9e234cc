// Where the host's sound comes from: a stream of interleaved float samples at the working rate,
// pulled a block at a time (a decoded song, the demo track, a capture device).
#pragma once

#include <cstdint>

#define WORK_RATE 44100              // every song is resampled to this rate
#define FRAME_RATE 60                // pictures per second of the song's time
#define WORK_CHANNELS_MAX 2
// Sample frames a source is asked for at a time, by every reader of a source.
#define SOURCE_READ_FRAMES 4096

struct AudioSource {
    int channelCount;                // 1 or 2: the module's channelCount
    int rate;                        // samples per second per channel
    int64_t lengthEstimate;          // samples per channel, -1 when unknown
    bool cutShort;                   // the file ends inside its container's last unit (damaged)
    char name[512];                  // for messages: the file, or "the demo track"
    void* state;
    // Reads up to `maxFrames` sample frames into `out` (channelCount floats each); *got = 0
    // only at the end of the stream. Returns a HostStatus.
    int (*read)(AudioSource* source, float* out, int maxFrames, int* got);
    void (*close)(AudioSource* source);
};

void audioSourceClose(AudioSource* source);

// The demo track, synthesized by the program (demo_track.cpp).
int demoTrackOpen(AudioSource* source);
#define DEMO_TRACK_SECONDS 30

// A song file through FFmpeg (audio_decode.cpp; Linux).
int audioDecodeOpen(AudioSource* source, const char* path);
