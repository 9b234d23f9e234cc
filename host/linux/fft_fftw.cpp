// The forward real FFT through FFTW (single precision), planned once per size.
#include "platform.h"

#include <cstring>
#include <fftw3.h>
#include <new>

struct FftPlan {
    int size;
    float* input;            // FFTW's own aligned buffers: the plan is made for them
    fftwf_complex* output;
    fftwf_plan plan;
};

FftPlan* fftCreate(int size)
{
    if (size < 2 || size % 2 != 0) return nullptr;
    FftPlan* plan = new (std::nothrow) FftPlan{};
    if (!plan) return nullptr;
    plan->size = size;
    plan->input = fftwf_alloc_real(size);
    plan->output = fftwf_alloc_complex(size / 2 + 1);
    // FFTW_ESTIMATE plans without timing trials, so the same size gives the same plan (and
    // the same bits) on every run.
    if (plan->input && plan->output)
        plan->plan = fftwf_plan_dft_r2c_1d(size, plan->input, plan->output, FFTW_ESTIMATE);
    if (!plan->plan) {
        fftDestroy(plan);
        return nullptr;
    }
    return plan;
}

void fftDestroy(FftPlan* plan)
{
    if (!plan) return;
    if (plan->plan) fftwf_destroy_plan(plan->plan);
    fftwf_free(plan->input);
    fftwf_free(plan->output);
    delete plan;
}

void fftForward(FftPlan* plan, const float* input, float* output)
{
    memcpy(plan->input, input, sizeof(float) * plan->size);
    fftwf_execute(plan->plan);
    memcpy(output, plan->output, sizeof(fftwf_complex) * (plan->size / 2 + 1));
}
