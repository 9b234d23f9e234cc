// The sample history: the most recent samples of the run's sound, by absolute position, for
// the stages that look back at it (the spectrum's 1152 samples around a frame's instant, the
// encoder's span of sound, the live device's queue). Zeros before the start and after the end.
#pragma once

#include <cstdint>

#include "audio_source.h"

#define SAMPLE_HISTORY_CAPACITY (1 << 17)   // sample frames kept: about 3 s at 44.1 kHz

struct SampleHistory {
    int channelCount;
    int64_t filled;                  // samples per channel taken in so far
    bool ended;                      // the sound has no more
    int64_t replaced;                // samples that were not numbers or far beyond full scale, replaced
    float* ring;                     // SAMPLE_HISTORY_CAPACITY * channelCount floats
    float* block;                    // one read of SOURCE_READ_FRAMES sample frames
};

int sampleHistoryCreate(SampleHistory* history, int channelCount);
void sampleHistoryDestroy(SampleHistory* history);
// Reads from `source` until samples before `position` are all in (or the stream ends).
int sampleHistoryFillTo(SampleHistory* history, AudioSource* source, int64_t position);
// Appends samples that arrive from elsewhere (a capture device). Every sample of the run comes
// in here: one that is not a number becomes 0, one beyond full scale (infinities too) is clipped
// to -1 or 1, and `replaced` counts those no sound has (not a number, or beyond twice full scale).
void sampleHistoryAppend(SampleHistory* history, const float* samples, int frames);
// Copies `count` samples of channel `channel` starting at absolute position `first` (which may
// be negative); positions never filled read as 0, as do positions already overwritten.
void sampleHistoryChannel(const SampleHistory* history, int channel, int64_t first, int count, float* out);
// Copies interleaved samples [first, first+count) clipped to what the stream holds; returns
// how many sample frames were copied.
int sampleHistoryInterleaved(const SampleHistory* history, int64_t first, int count, float* out);
