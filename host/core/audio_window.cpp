// The sliding sample window between a sound source and the stages that look at the sound.
#include <cstring>
#include <new>

#include "audio_source.h"
#include "host_status.h"

// Keeps the latest stretch of an interleaved float stream in a ring, so that samples can be asked
// for by their absolute position in the stream. The window is created first, then filled from a
// source block by block up to a wanted position, and read back as one channel or interleaved.
// Appending and reading share `filled`, the number of sample frames appended so far, which gives
// both the next write slot and the oldest frame still held. Closing a source clears its callbacks,
// so a second close does nothing.
void audioSourceClose(AudioSource* source)
{
    if (source->close) source->close(source);
    source->close = nullptr;
    source->read = nullptr;
    source->state = nullptr;
}

int audioWindowCreate(AudioWindow* window, int channelCount)
{
    *window = AudioWindow{};
    window->channelCount = channelCount;
    window->ring = new (std::nothrow) float[size_t(AUDIO_WINDOW_CAPACITY) * channelCount]();
    if (!window->ring) {
        hostError("out of memory for the sound window");
        return HOST_BAD_INPUT;
    }
    return HOST_OK;
}

void audioWindowDestroy(AudioWindow* window)
{
    delete[] window->ring;
    window->ring = nullptr;
}

void audioWindowAppend(AudioWindow* window, const float* samples, int frames)
{
    int channels = window->channelCount;
    for (int i = 0; i < frames; i++) {
        // The mask works as a modulo only while AUDIO_WINDOW_CAPACITY is a power of two. Each new
        // frame overwrites the one a full capacity older.
        int64_t slot = (window->filled + i) & (AUDIO_WINDOW_CAPACITY - 1);
        memcpy(window->ring + slot * channels, samples + size_t(i) * channels, sizeof(float) * channels);
    }
    window->filled += frames;
}

int audioWindowFillTo(AudioWindow* window, AudioSource* source, int64_t position)
{
    float block[4096 * WORK_CHANNELS_MAX];
    // Whole blocks are appended, so the window may run past `position`: from empty, 5000 with full
    // reads leaves 8192 frames. A stream that ends early still gives HOST_OK.
    while (!window->ended && window->filled < position) {
        int want = 4096;
        int got = 0;
        int status = source->read(source, block, want, &got);
        if (status != HOST_OK) return status;
        if (got == 0) {
            window->ended = true;
            break;
        }
        audioWindowAppend(window, block, got);
    }
    return HOST_OK;
}

static bool heldInRing(const AudioWindow* window, int64_t position)
{
    return position >= 0 && position < window->filled && position >= window->filled - AUDIO_WINDOW_CAPACITY;
}

void audioWindowChannel(const AudioWindow* window, int channel, int64_t first, int count, float* out)
{
    int channels = window->channelCount;
    for (int i = 0; i < count; i++) {
        int64_t position = first + i;
        if (!heldInRing(window, position)) {
            out[i] = 0.0f;
            continue;
        }
        int64_t slot = position & (AUDIO_WINDOW_CAPACITY - 1);
        out[i] = window->ring[slot * channels + channel];
    }
}

// Frames before the stream's start or already overwritten are written as silence and counted; the
// copy stops at `filled`. With 1000 frames filled, asking for 20 from 990 returns 10.
int audioWindowInterleaved(const AudioWindow* window, int64_t first, int count, float* out)
{
    int channels = window->channelCount;
    int copied = 0;
    for (int i = 0; i < count; i++) {
        int64_t position = first + i;
        if (position >= window->filled) break;
        if (heldInRing(window, position)) {
            int64_t slot = position & (AUDIO_WINDOW_CAPACITY - 1);
            memcpy(out + size_t(copied) * channels, window->ring + slot * channels, sizeof(float) * channels);
        } else {
            memset(out + size_t(copied) * channels, 0, sizeof(float) * channels);
        }
        copied++;
    }
    return copied;
}
