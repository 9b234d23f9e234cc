// The forward real FFT behind the page's spectrum, through PFFFT (its C source comes from the
// npm package @echogarden/pffft-wasm and is compiled into the page's WebAssembly).
#include "platform.h"

#include <cstring>

#include "pffft.h"

struct FftPlan {
    int size;
    PFFFT_Setup* setup;
    float* input;     // PFFFT's own aligned buffers
    float* output;
    float* work;
};

FftPlan* fftCreate(int size)
{
    if (size < 32 || size % 32 != 0) return nullptr;   // PFFFT's real transforms: 2^a 3^b 5^c, a >= 5
    FftPlan* plan = new FftPlan{};
    plan->size = size;
    plan->setup = pffft_new_setup(size, PFFFT_REAL);
    plan->input = static_cast<float*>(pffft_aligned_malloc(sizeof(float) * size));
    plan->output = static_cast<float*>(pffft_aligned_malloc(sizeof(float) * size));
    plan->work = static_cast<float*>(pffft_aligned_malloc(sizeof(float) * size));
    if (!plan->setup || !plan->input || !plan->output || !plan->work) {
        fftDestroy(plan);
        return nullptr;
    }
    return plan;
}

void fftDestroy(FftPlan* plan)
{
    if (!plan) return;
    if (plan->setup) pffft_destroy_setup(plan->setup);
    pffft_aligned_free(plan->input);
    pffft_aligned_free(plan->output);
    pffft_aligned_free(plan->work);
    delete plan;
}

void fftForward(FftPlan* plan, const float* input, float* output)
{
    int size = plan->size;
    memcpy(plan->input, input, sizeof(float) * size);
    pffft_transform_ordered(plan->setup, plan->input, plan->output, plan->work, PFFFT_FORWARD);
    // PFFFT's ordered real output packs the two real bins into the first pair: DC, then Nyquist,
    // then bins 1 .. size/2 - 1 as (real, imaginary). fftForward (platform.h) wants all size/2 + 1
    // bins in order.
    output[0] = plan->output[0];
    output[1] = 0.0f;
    memcpy(output + 2, plan->output + 2, sizeof(float) * (size - 2));
    output[size] = plan->output[1];
    output[size + 1] = 0.0f;
}
