// The spectrum the module is fed every frame: 576 bins of 0..255 per channel from a Hann-windowed
// FFT of 1152 samples centred on the frame's instant.
#pragma once

#include <cstdint>

struct FftPlan;

#define SPECTRUM_BINS 576
#define SPECTRUM_WINDOW 1152          // samples; bin k is k * rate / 1152 Hz (38.28 Hz at 44.1 kHz)
#define SPECTRUM_FLOOR_DB (-60.0f)    // this level and below is 0; 0 dBFS is 255
#define SPECTRUM_LEVEL_BUCKET_BITS 15 // sign, exponent and 6 mantissa bits: runs 1.6% wide at most

struct SpectrumStage {
    FftPlan* plan;
    float window[SPECTRUM_WINDOW];    // periodic Hann
    float windowSum;
    float weighted[SPECTRUM_WINDOW];
    float bins[SPECTRUM_WINDOW + 2];  // 577 complex bins
    // The decibel mapping without a logarithm: it rises with the amplitude, so levelFloor[b] is
    // the least amplitude it maps to b or more (b = 1..255), and levelBase gives the byte at the
    // start of each run of floats sharing their top SPECTRUM_LEVEL_BUCKET_BITS bits; a run is
    // narrower than one byte's step, so one comparison with the next floor finishes it.
    float levelFloor[257];
    uint8_t levelBase[1 << SPECTRUM_LEVEL_BUCKET_BITS];
};

int spectrumCreate(SpectrumStage* stage);
void spectrumDestroy(SpectrumStage* stage);

// `samples` are SPECTRUM_WINDOW samples of one channel; sample SPECTRUM_WINDOW/2 is the frame's
// instant. Fills `out` with bins 0..575 (the Nyquist bin 576 is dropped).
void spectrumAnalyse(SpectrumStage* stage, const float* samples, uint8_t* out);

// The magnitude-to-byte mapping: `amplitude` is the peak amplitude of a sine (full scale 1.0)
// as the windowed FFT estimates it. 20*log10(amplitude) is mapped linearly from
// SPECTRUM_FLOOR_DB..0 dB onto 0..255, rounded, clamped.
uint8_t spectrumLevelToByte(float amplitude);

// spectrumLevelToByte(amplitude), bit for bit, read from the stage's levelBase and levelFloor.
uint8_t spectrumLevelLookup(const SpectrumStage* stage, float amplitude);
