// The spectrum maths: window, FFT, amplitude estimate, and the decibel mapping onto 0..255.
#include "spectrum.h"

#include <cmath>
#include <cstring>

#include "fault_point.h"
#include "host_status.h"
#include "platform.h"

static void spectrumFindLevelFloors(SpectrumStage* stage);

int spectrumCreate(SpectrumStage* stage)
{
    stage->plan = fftCreate(SPECTRUM_WINDOW);
    // The plan's tables are all it allocates: a plan that cannot be made is memory lacking.
    if (!stage->plan || faultPoint("alloc.spectrum")) {
        hostError("out of memory for the spectrum's %d-point FFT; close other programs and try again", SPECTRUM_WINDOW);
        return HOST_NO_MEMORY;
    }
    // Periodic Hann: a sine that fits the window a whole number of times lands in exactly one
    // bin and its two neighbours (at half its amplitude), and nowhere else.
    double sum = 0;
    for (int i = 0; i < SPECTRUM_WINDOW; i++) {
        stage->window[i] = float(0.5 - 0.5 * cos(2.0 * M_PI * i / SPECTRUM_WINDOW));
        sum += stage->window[i];
    }
    stage->windowSum = float(sum);
    spectrumFindLevelFloors(stage);
    return HOST_OK;
}

static float floatFromBits(uint32_t bits)
{
    float value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

// The byte of `amplitude` from the floors alone: eight comparisons.
static int byteByFloors(const SpectrumStage* stage, float amplitude)
{
    int byte = 0;
    for (int step = 128; step > 0; step >>= 1)
        if (stage->levelFloor[byte + step] <= amplitude) byte += step;
    return byte;
}

// Each byte's least amplitude, found by halving the positive floats in order of their bits
// (which is their order as numbers) with the mapping itself, so a lookup gives exactly what
// the logarithm would on this platform.
static void spectrumFindLevelFloors(SpectrumStage* stage)
{
    const uint32_t infinityBits = 0x7f800000u;   // maps to 255, as every byte's floor or above
    stage->levelFloor[0] = 0.0f;
    for (int byte = 1; byte < 256; byte++) {
        uint32_t below = 0, atOrAbove = infinityBits;
        while (atOrAbove - below > 1) {
            uint32_t middle = below + (atOrAbove - below) / 2;
            if (spectrumLevelToByte(floatFromBits(middle)) >= byte) atOrAbove = middle;
            else below = middle;
        }
        stage->levelFloor[byte] = floatFromBits(atOrAbove);
    }
    // No byte above 255: NaN, as no amplitude reaches it.
    stage->levelFloor[256] = NAN;
    const int shift = 32 - SPECTRUM_LEVEL_BUCKET_BITS;
    for (uint32_t bucket = 0; bucket < (1u << SPECTRUM_LEVEL_BUCKET_BITS); bucket++)
        stage->levelBase[bucket] = uint8_t(byteByFloors(stage, floatFromBits(bucket << shift)));
}

void spectrumDestroy(SpectrumStage* stage)
{
    fftDestroy(stage->plan);
    stage->plan = nullptr;
}

uint8_t spectrumLevelToByte(float amplitude)
{
    if (!(amplitude > 0.0f)) return 0;   // silence, and NaN, are 0
    float decibels = 20.0f * log10f(amplitude);
    float scaled = (decibels - SPECTRUM_FLOOR_DB) * (255.0f / -SPECTRUM_FLOOR_DB);
    if (scaled < 0.0f) return 0;
    if (scaled > 255.0f) return 255;
    return uint8_t(lrintf(scaled));
}

// Inlined into the analysis's loop over the bins, where a call per bin cost as much as the lookup.
static inline uint8_t levelByte(const SpectrumStage* stage, float amplitude)
{
    if (amplitude != amplitude) return 0;   // NaN is 0, as the mapping has it
    uint32_t bits;
    memcpy(&bits, &amplitude, sizeof bits);
    int byte = stage->levelBase[bits >> (32 - SPECTRUM_LEVEL_BUCKET_BITS)];
    return uint8_t(byte + (stage->levelFloor[byte + 1] <= amplitude));
}

uint8_t spectrumLevelLookup(const SpectrumStage* stage, float amplitude)
{
    return levelByte(stage, amplitude);
}

void spectrumAnalyse(SpectrumStage* stage, const float* samples, uint8_t* out)
{
    for (int i = 0; i < SPECTRUM_WINDOW; i++) stage->weighted[i] = samples[i] * stage->window[i];
    fftForward(stage->plan, stage->weighted, stage->bins);
    // A sine of amplitude A at a bin centre gives |X| = A * windowSum / 2, so 2|X| / windowSum
    // reads back A; the DC bin has no mirror image and takes |X| / windowSum.
    float amplitudes[SPECTRUM_BINS];
    float scale = 2.0f / stage->windowSum;
    for (int k = 0; k < SPECTRUM_BINS; k++) {
        float re = stage->bins[2 * k], im = stage->bins[2 * k + 1];
        amplitudes[k] = sqrtf(re * re + im * im) * scale;
    }
    amplitudes[0] = sqrtf(stage->bins[0] * stage->bins[0] + stage->bins[1] * stage->bins[1]) * (1.0f / stage->windowSum);
    for (int k = 0; k < SPECTRUM_BINS; k++) out[k] = levelByte(stage, amplitudes[k]);
}
