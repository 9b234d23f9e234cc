// The forward real FFT the spectrum stage stands on; one implementation per platform
// (FFTW on Linux), so another FFT can stand in without touching the spectrum maths.
#pragma once

struct FftPlan;

// A plan for real input of `size` samples; null when the size is unsupported or memory is short.
FftPlan* fftCreate(int size);
void fftDestroy(FftPlan* plan);

// `input` holds `size` real samples; `output` receives size/2 + 1 complex bins as
// (real, imaginary) pairs, bin k at output[2k], output[2k+1], unnormalised (sum of x[n]e^-i2pikn/N).
void fftForward(FftPlan* plan, const float* input, float* output);
