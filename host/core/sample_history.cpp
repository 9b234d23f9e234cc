// The sample history between a sound source and the stages that look back at the sound.
#include <cmath>
#include <cstring>
#include <new>

#include "sample_history.h"
#include "fault_point.h"
#include "host_status.h"

int sampleHistoryCreate(SampleHistory* history, int channelCount)
{
    *history = SampleHistory{};
    history->channelCount = channelCount;
    history->ring = new (std::nothrow) float[size_t(SAMPLE_HISTORY_CAPACITY) * channelCount]();
    history->block = new (std::nothrow) float[size_t(SOURCE_READ_FRAMES) * channelCount];
    if (!history->ring || !history->block || faultPoint("alloc.history")) {
        // %lu, not %zu: the Windows build's C library knows no z.
        hostError("out of memory for the sample history (%lu KB); close other programs and try again",
                  (unsigned long)((size_t(SAMPLE_HISTORY_CAPACITY) + SOURCE_READ_FRAMES) * channelCount * sizeof(float) / 1024));
        return HOST_NO_MEMORY;
    }
    return HOST_OK;
}

void sampleHistoryDestroy(SampleHistory* history)
{
    delete[] history->ring;
    delete[] history->block;
    history->ring = nullptr;
    history->block = nullptr;
}

// A NaN or an infinity from a damaged float song would reach the spectrum and the audio
// encoder, which refuses the frame; beyond full scale the sound is clipped anyway when played.
// A sample within range is kept as it is, bit for bit. Lossy decoders overshoot full scale a
// little on loud masters: that is clipped without a word; only what no decoder of sound makes
// (not a number, or more than twice full scale) is counted as the song's fault.
#define SAMPLE_FAULT_SCALE 2.0f

static float inRange(float sample, int64_t* replaced)
{
    if (sample >= -1.0f && sample <= 1.0f) return sample;
    if (!(sample >= -SAMPLE_FAULT_SCALE && sample <= SAMPLE_FAULT_SCALE)) (*replaced)++;
    if (std::isnan(sample)) return 0.0f;
    return sample > 0.0f ? 1.0f : -1.0f;
}

void sampleHistoryAppend(SampleHistory* history, const float* samples, int frames)
{
    int channels = history->channelCount;
    for (int i = 0; i < frames; i++) {
        int64_t slot = (history->filled + i) & (SAMPLE_HISTORY_CAPACITY - 1);
        float* into = history->ring + slot * channels;
        const float* from = samples + size_t(i) * channels;
        for (int channel = 0; channel < channels; channel++) into[channel] = inRange(from[channel], &history->replaced);
    }
    history->filled += frames;
}

// Reads in blocks, so the history may run past position by almost a block. HOST_OK does not mean
// position was reached: the song may have ended first, which ended and filled tell.
int sampleHistoryFillTo(SampleHistory* history, AudioSource* source, int64_t position)
{
    while (!history->ended && history->filled < position) {
        int got = 0;
        int status = source->read(source, history->block, SOURCE_READ_FRAMES, &got);
        if (status != HOST_OK) return status;
        if (got == 0) {
            // Remembered, so later calls return at once without reading the finished source again.
            history->ended = true;
            break;
        }
        sampleHistoryAppend(history, history->block, got);
    }
    return HOST_OK;
}

// With a capacity of 8 and 10 frames appended, positions 2 to 9 are held; 0 and 1 have been
// overwritten.
static bool heldInRing(const SampleHistory* history, int64_t position)
{
    return position >= 0 && position < history->filled && position >= history->filled - SAMPLE_HISTORY_CAPACITY;
}

// Always writes count values, with silence for positions not held. The analysis window of frame 0
// starts at a negative position, so its first half is zeros.
void sampleHistoryChannel(const SampleHistory* history, int channel, int64_t first, int count, float* out)
{
    int channels = history->channelCount;
    for (int i = 0; i < count; i++) {
        int64_t position = first + i;
        if (!heldInRing(history, position)) {
            out[i] = 0.0f;
            continue;
        }
        int64_t slot = position & (SAMPLE_HISTORY_CAPACITY - 1);
        out[i] = history->ring[slot * channels + channel];
    }
}

// Unlike sampleHistoryChannel, this stops at the newest frame and returns how many it wrote: with
// 1000 filled, asking for 735 from 735 gives 265.
int sampleHistoryInterleaved(const SampleHistory* history, int64_t first, int count, float* out)
{
    int channels = history->channelCount;
    int copied = 0;
    for (int i = 0; i < count; i++) {
        int64_t position = first + i;
        if (position >= history->filled) break;
        if (heldInRing(history, position)) {
            int64_t slot = position & (SAMPLE_HISTORY_CAPACITY - 1);
            memcpy(out + size_t(copied) * channels, history->ring + slot * channels, sizeof(float) * channels);
        } else {
            // Positions before the start or already overwritten become silence instead of being
            // skipped, so the frames after them keep their place in time.
            memset(out + size_t(copied) * channels, 0, sizeof(float) * channels);
        }
        copied++;
    }
    return copied;
}
