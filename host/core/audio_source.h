// Where the host's sound comes from: a stream of interleaved float samples at the working rate,
// pulled a block at a time (a decoded song, the demo track, a capture device).
#pragma once

#include <cstdint>

#define WORK_RATE 44100              // every song is resampled to this rate
#define FRAME_RATE 60                // pictures per second of the song's time
#define WORK_CHANNELS_MAX 2

struct AudioSource {
    int channelCount;                // 1 or 2: the module's channelCount
    int rate;                        // samples per second per channel
    int64_t lengthEstimate;          // samples per channel, -1 when unknown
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

// The sliding window of recent samples the spectrum and the encoder take their audio from:
// absolute sample positions, zeros before the start and after the end of the stream.
#define AUDIO_WINDOW_CAPACITY (1 << 17)   // sample frames kept: about 3 s at 44.1 kHz

struct AudioWindow {
    int channelCount;
    int64_t filled;                  // samples per channel read from the source so far
    bool ended;                      // the source has no more
    float* ring;                     // AUDIO_WINDOW_CAPACITY * channelCount floats
};

int audioWindowCreate(AudioWindow* window, int channelCount);
void audioWindowDestroy(AudioWindow* window);
// Reads from `source` until samples before `position` are all in (or the stream ends).
int audioWindowFillTo(AudioWindow* window, AudioSource* source, int64_t position);
// Appends samples that arrive from elsewhere (a capture device).
void audioWindowAppend(AudioWindow* window, const float* samples, int frames);
// Copies `count` samples of channel `channel` starting at absolute position `first` (which may
// be negative); positions never filled read as 0, as do positions already overwritten.
void audioWindowChannel(const AudioWindow* window, int channel, int64_t first, int count, float* out);
// Copies interleaved samples [first, first+count) clipped to what the stream holds; returns
// how many sample frames were copied.
int audioWindowInterleaved(const AudioWindow* window, int64_t first, int count, float* out);
