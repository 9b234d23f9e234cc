// The spectrum maths: window, FFT, amplitude estimate, and the decibel mapping onto 0..255.
#include "spectrum.h"

#include <cmath>

#include "fault_point.h"
#include "host_status.h"
#include "platform.h"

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
    return HOST_OK;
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

void spectrumAnalyse(SpectrumStage* stage, const float* samples, uint8_t* out)
{
    for (int i = 0; i < SPECTRUM_WINDOW; i++) stage->weighted[i] = samples[i] * stage->window[i];
    fftForward(stage->plan, stage->weighted, stage->bins);
    // A sine of amplitude A at a bin centre gives |X| = A * windowSum / 2, so 2|X| / windowSum
    // reads back A; the DC bin has no mirror image and takes |X| / windowSum.
    for (int k = 0; k < SPECTRUM_BINS; k++) {
        float re = stage->bins[2 * k], im = stage->bins[2 * k + 1];
        float scale = (k == 0 ? 1.0f : 2.0f) / stage->windowSum;
        out[k] = spectrumLevelToByte(sqrtf(re * re + im * im) * scale);
    }
}
