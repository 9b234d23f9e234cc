// The forward real FFT of platform.h for the Windows build, where FFTW is not at hand: a
// mixed-radix Cooley-Tukey transform, so the analysis's 1152 points (2^7 * 3^2) need no padding.
#include "platform.h"

#include <math.h>
#include <stdint.h>

#include <new>
#include <vector>

struct Complex {
    double re, im;
};

struct FftPlan {
    int size;
    std::vector<int> factors;     // the size's prime factors, smallest first
    std::vector<Complex> twiddle; // e^(-2 pi i k / size), k = 0 .. size-1
    std::vector<Complex> input;   // the real samples as complex numbers
    std::vector<Complex> output;  // the transform
    std::vector<Complex> scratch; // one level's partial transforms while they are combined
};

// Prime factors of `size`; empty when one of them is too large to be worth a direct sum.
static std::vector<int> primeFactors(int size)
{
    std::vector<int> factors;
    for (int p = 2; size > 1; p++) {
        while (size % p == 0) {
            if (p > 7) return {};
            factors.push_back(p);
            size /= p;
        }
    }
    return factors;
}

FftPlan* fftCreate(int size)
{
    if (size < 2 || size > (1 << 20)) return nullptr;
    std::vector<int> factors = primeFactors(size);
    if (factors.empty()) return nullptr;
    FftPlan* plan = new (std::nothrow) FftPlan;
    if (plan == nullptr) return nullptr;
    plan->size = size;
    plan->factors = factors;
    plan->twiddle.resize(size);
    for (int k = 0; k < size; k++) {
        double angle = -2.0 * M_PI * k / size;
        plan->twiddle[k] = {cos(angle), sin(angle)};
    }
    plan->input.resize(size);
    plan->output.resize(size);
    plan->scratch.resize(size);
    return plan;
}

void fftDestroy(FftPlan* plan) { delete plan; }

// Transforms the `n` inputs in[0], in[stride], ... into out[0 .. n-1]. `level` indexes the
// factor that splits this size: n = factors[level] * (the product of the later factors).
static void transform(FftPlan* plan, const Complex* in, int stride, Complex* out, int n, int level)
{
    if (n == 1) {
        out[0] = in[0];
        return;
    }
    int p = plan->factors[level];
    int m = n / p;
    // p interleaved sub-sequences, each transformed into its own block of m outputs.
    for (int q = 0; q < p; q++) transform(plan, in + q * stride, stride * p, out + q * m, m, level + 1);

    // Butterflies of radix p: X[k + r m] = sum over q of W_n^(q (k + r m)) * Block_q[k].
    Complex* blocks = plan->scratch.data();
    for (int i = 0; i < n; i++) blocks[i] = out[i];
    int twiddleStep = plan->size / n; // W_n^e is W_size^(e * size / n)
    for (int k = 0; k < m; k++) {
        for (int r = 0; r < p; r++) {
            int e = k + r * m;
            double re = 0, im = 0;
            for (int q = 0; q < p; q++) {
                const Complex& w = plan->twiddle[(int64_t(q) * e * twiddleStep) % plan->size];
                const Complex& x = blocks[q * m + k];
                re += w.re * x.re - w.im * x.im;
                im += w.re * x.im + w.im * x.re;
            }
            out[e] = {re, im};
        }
    }
}

void fftForward(FftPlan* plan, const float* input, float* output)
{
    for (int i = 0; i < plan->size; i++) plan->input[i] = {input[i], 0.0};
    transform(plan, plan->input.data(), 1, plan->output.data(), plan->size, 0);
    for (int k = 0; k <= plan->size / 2; k++) {
        output[2 * k] = float(plan->output[k].re);
        output[2 * k + 1] = float(plan->output[k].im);
    }
}
