// Song input for the Windows build, where FFmpeg is not at hand: RIFF WAVE files (integer PCM of
// 8, 16, 24 or 32 bits, or 32/64-bit float; one or two channels), resampled to the working rate.
#include <errno.h>
#include <stdio.h>
#include <stdint.h>
#include <string.h>

#include <new>
#include <vector>

#include "audio_source.h"
#include "host_status.h"
#include "platform.h"
#include "rates.h"

enum { WaveFormatPcm = 1, WaveFormatFloat = 3, WaveFormatExtensible = 0xFFFE };
enum { BlockFrames = SOURCE_READ_FRAMES };

struct WavState {
    FILE* file;
    int format;             // WaveFormatPcm or WaveFormatFloat
    int channels;
    int bits;
    int inRate;
    int64_t framesLeft;     // sample frames of the data chunk not yet read
    // The input frames around the output instant: buffer[0] is input frame bufferStart.
    std::vector<float> buffer;
    int64_t bufferStart;
    int64_t bufferFrames;
    bool inputEnded;
    int64_t nextOut;        // the next output frame, at the working rate
    std::vector<uint8_t> raw;
};

static uint32_t little32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
static uint16_t little16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

static float sampleAt(const WavState* state, const uint8_t* p)
{
    if (state->format == WaveFormatFloat) {
        if (state->bits == 32) {
            uint32_t bits = little32(p);
            float value;
            memcpy(&value, &bits, sizeof value);
            return value;
        }
        uint64_t bits = little32(p) | (uint64_t(little32(p + 4)) << 32);
        double value;
        memcpy(&value, &bits, sizeof value);
        return float(value);
    }
    switch (state->bits) {
    case 8: return (int(p[0]) - 128) / 128.0f; // 8-bit WAVE samples are unsigned
    case 16: return int16_t(little16(p)) / 32768.0f;
    case 24: return int32_t((uint32_t(p[0]) << 8) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 24)) / 2147483648.0f;
    default: return int32_t(little32(p)) / 2147483648.0f;
    }
}

// Appends up to BlockFrames input frames to the buffer; false at the end of the data.
static bool readInputBlock(WavState* state)
{
    int64_t frames = state->framesLeft < int64_t(BlockFrames) ? state->framesLeft : int64_t(BlockFrames);
    if (frames <= 0) return false;
    int frameBytes = state->channels * state->bits / 8;
    state->raw.resize(size_t(frames) * frameBytes);
    size_t got = fread(state->raw.data(), size_t(frameBytes), size_t(frames), state->file);
    // A data chunk longer than the file holds ends where the file does.
    state->framesLeft = got < size_t(frames) ? 0 : state->framesLeft - frames;
    for (size_t f = 0; f < got; f++) {
        for (int c = 0; c < state->channels; c++)
            state->buffer.push_back(sampleAt(state, &state->raw[f * frameBytes + c * state->bits / 8]));
    }
    state->bufferFrames += int64_t(got);
    return got > 0;
}

// Drops buffered input frames before `frame`, keeping the buffer small on long songs.
static void dropInputBefore(WavState* state, int64_t frame)
{
    int64_t drop = frame - state->bufferStart;
    if (drop < BlockFrames) return;
    state->buffer.erase(state->buffer.begin(), state->buffer.begin() + drop * state->channels);
    state->bufferStart += drop;
    state->bufferFrames -= drop;
}

static int wavRead(AudioSource* source, float* out, int maxFrames, int* got)
{
    WavState* state = static_cast<WavState*>(source->state);
    int produced = 0;
    while (produced < maxFrames) {
        // Output frame j lies at input position j * inRate / WORK_RATE, between frames i and i+1.
        int64_t scaled = state->nextOut * state->inRate;
        int64_t i = scaled / WORK_RATE;
        float fraction = float(scaled % WORK_RATE) / WORK_RATE;
        while (!state->inputEnded && i + 1 >= state->bufferStart + state->bufferFrames)
            state->inputEnded = !readInputBlock(state);
        if (i >= state->bufferStart + state->bufferFrames) break; // past the last input frame
        const float* a = &state->buffer[size_t(i - state->bufferStart) * state->channels];
        bool lastFrame = i + 1 >= state->bufferStart + state->bufferFrames;
        const float* b = lastFrame ? a : a + state->channels;
        for (int c = 0; c < state->channels; c++) out[produced * state->channels + c] = a[c] + (b[c] - a[c]) * fraction;
        produced++;
        state->nextOut++;
        dropInputBefore(state, i);
    }
    *got = produced;
    return HOST_OK;
}

static void wavClose(AudioSource* source)
{
    WavState* state = static_cast<WavState*>(source->state);
    if (state && state->file) fclose(state->file);
    delete state;
    source->state = nullptr;
}

// Reads the header chunks up to the data chunk; returns the reason it is refused, or null.
static const char* readWaveHeader(WavState* state, int64_t fileSize)
{
    uint8_t riff[12];
    if (fread(riff, 1, 12, state->file) != 12 || memcmp(riff, "RIFF", 4) != 0 || memcmp(riff + 8, "WAVE", 4) != 0)
        return "is not a RIFF WAVE file (the Windows build reads .wav songs only)";
    bool haveFormat = false;
    for (;;) {
        uint8_t chunk[8];
        if (fread(chunk, 1, 8, state->file) != 8) return haveFormat ? "has no data chunk" : "has no fmt chunk";
        uint32_t size = little32(chunk + 4);
        if (memcmp(chunk, "fmt ", 4) == 0) {
            uint8_t format[40] = {};
            if (size < 16 || size > sizeof format || fread(format, 1, size, state->file) != size)
                return "has a fmt chunk of a size no WAVE file uses";
            if (size & 1) fseek(state->file, 1, SEEK_CUR);
            state->format = little16(format);
            if (state->format == WaveFormatExtensible) {
                if (size < 26) return "has an extensible fmt chunk without its sub-format";
                state->format = little16(format + 24); // the sub-format GUID starts with the plain tag
            }
            state->channels = little16(format + 2);
            state->inRate = int(little32(format + 4));
            int blockAlign = little16(format + 12);
            state->bits = little16(format + 14);
            if (state->format != WaveFormatPcm && state->format != WaveFormatFloat)
                return "is compressed; give PCM or float samples";
            if (state->channels < 1 || state->channels > WORK_CHANNELS_MAX) return "has more than two channels";
            bool pcmBits = state->bits == 8 || state->bits == 16 || state->bits == 24 || state->bits == 32;
            bool floatBits = state->bits == 32 || state->bits == 64;
            if (state->format == WaveFormatPcm ? !pcmBits : !floatBits) return "has a sample size this reader does not know";
            if (blockAlign != state->channels * state->bits / 8) return "has a block size that does not match its samples";
            if (state->inRate < 1000 || state->inRate > 384000) return "has a sample rate outside 1000 to 384000 Hz";
            haveFormat = true;
        } else if (memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) return "has its data before its fmt chunk";
            long at = ftell(state->file);
            int64_t available = fileSize - at;
            int64_t bytes = size < available ? int64_t(size) : available;
            state->framesLeft = bytes / (state->channels * state->bits / 8);
            if (state->framesLeft == 0) return "holds no samples";
            return nullptr;
        } else if (fseek(state->file, long(size) + (size & 1), SEEK_CUR) != 0) {
            return "ends inside a chunk";
        }
    }
}

int audioDecodeOpen(AudioSource* source, const char* path)
{
    *source = AudioSource{};
    snprintf(source->name, sizeof source->name, "'%s'", path);
    FILE* file = fopen(path, "rb");
    if (!file) {
        hostError("cannot open song '%s': %s", path, strerror(errno));
        return HOST_BAD_INPUT;
    }
    WavState* state = new (std::nothrow) WavState{};
    if (!state) {
        fclose(file);
        hostError("cannot read song '%s': out of memory", path);
        return HOST_BAD_INPUT;
    }
    state->file = file;
    source->state = state;
    source->read = wavRead;
    source->close = wavClose;
    fseek(file, 0, SEEK_END);
    int64_t fileSize = ftell(file);
    fseek(file, 0, SEEK_SET);
    if (const char* why = readWaveHeader(state, fileSize)) {
        hostError("song '%s' %s", path, why);
        audioSourceClose(source);
        return HOST_BAD_INPUT;
    }
    source->channelCount = state->channels;
    source->rate = WORK_RATE;
    source->lengthEstimate = state->framesLeft * WORK_RATE / state->inRate;
    source->lengthSlack = SOURCE_RESAMPLED_SLACK;
    return HOST_OK;
}
