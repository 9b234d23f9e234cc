// The sound analysis the module is fed: the FFT against a naive DFT, sines landing in the right
// bin with the right value, the decibel mapping, frame instants, and the demo track.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

#include "spectrum.h"
#include "audio_source.h"
#include "platform.h"
#include "run.h"

// The slow obvious reference: X[k] = sum x[n] e^{-2 pi i k n / N}, in double precision.
static std::vector<std::complex<double>> naiveDft(const std::vector<float>& x)
{
    size_t n = x.size();
    std::vector<std::complex<double>> out(n / 2 + 1);
    for (size_t k = 0; k <= n / 2; k++) {
        std::complex<double> sum = 0;
        for (size_t i = 0; i < n; i++) sum += double(x[i]) * std::polar(1.0, -2.0 * M_PI * double(k * i % n) / double(n));
        out[k] = sum;
    }
    return out;
}

// Largest error of the FFT against the DFT, relative to the input's size (|X| <= N for |x| <= 1).
static double fftError(int size, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> x(size);
    for (float& v : x) v = uniform(random);
    FftPlan* plan = fftCreate(size);
    if (!plan) return 1e9;
    std::vector<float> out(size + 2);
    fftForward(plan, x.data(), out.data());
    fftDestroy(plan);
    std::vector<std::complex<double>> reference = naiveDft(x);
    double worst = 0;
    for (int k = 0; k <= size / 2; k++)
        worst = std::max(worst, std::abs(std::complex<double>(out[2 * k], out[2 * k + 1]) - reference[k]) / size);
    return worst;
}

TEST(Fft, MatchesNaiveDftForEverySize)
{
    // Tolerance: single precision over log2(N) butterfly stages stays far below 1e-5 of N.
    for (int size : {2, 8, 60, 576, 1152, 2048}) EXPECT_LT(fftError(size, 20261222u + size), 1e-5) << "size " << size;
}

TEST(Fft, CheckCanFail)
{
    // The comparison sees a real difference: a plan of the wrong size against the reference.
    std::vector<float> x(16, 0.0f);
    x[1] = 1.0f;
    FftPlan* plan = fftCreate(16);
    std::vector<float> out(18);
    fftForward(plan, x.data(), out.data());
    fftDestroy(plan);
    x[1] = 0.5f;
    auto reference = naiveDft(x);
    EXPECT_GT(std::abs(std::complex<double>(out[2], out[3]) - reference[1]), 0.4);
    EXPECT_EQ(fftCreate(7), nullptr);
}

static std::vector<uint8_t> analyseSine(double bin, double amplitude, double phase = 0.3)
{
    SpectrumStage* stage = new SpectrumStage;
    EXPECT_EQ(spectrumCreate(stage), 0);
    std::vector<float> samples(SPECTRUM_WINDOW);
    for (int i = 0; i < SPECTRUM_WINDOW; i++)
        samples[i] = float(amplitude * sin(2.0 * M_PI * bin * i / SPECTRUM_WINDOW + phase));
    std::vector<uint8_t> bins(SPECTRUM_BINS);
    spectrumAnalyse(stage, samples.data(), bins.data());
    spectrumDestroy(stage);
    delete stage;
    return bins;
}

TEST(Spectrum, SineAtABinCentreLightsThatBinAndItsNeighboursOnly)
{
    struct Case { int bin; double amplitude; } cases[] = {{2, 1.0}, {10, 0.5}, {26, 0.1}, {300, 0.25}, {574, 0.03}};
    for (const Case& c : cases) {
        std::vector<uint8_t> bins = analyseSine(c.bin, c.amplitude);
        EXPECT_NEAR(bins[c.bin], spectrumLevelToByte(float(c.amplitude)), 1) << "bin " << c.bin;
        // Periodic Hann: the neighbours read half the amplitude, every other bin nothing.
        EXPECT_NEAR(bins[c.bin - 1], spectrumLevelToByte(float(c.amplitude / 2)), 1) << "bin " << c.bin;
        EXPECT_NEAR(bins[c.bin + 1], spectrumLevelToByte(float(c.amplitude / 2)), 1) << "bin " << c.bin;
        for (int k = 0; k < SPECTRUM_BINS; k++)
            if (std::abs(k - c.bin) > 1) {
                ASSERT_EQ(bins[k], 0) << "bin " << c.bin << " leaks into " << k;
            }
    }
}

TEST(Spectrum, LoudBassNoteNearFullScaleAndSilenceZero)
{
    // A 55 Hz note at half scale, at 44.1 kHz: between bins 1 and 2 (38.28 Hz each).
    std::vector<uint8_t> bass = analyseSine(55.0 * SPECTRUM_WINDOW / WORK_RATE, 0.5);
    EXPECT_GE(std::max(bass[1], bass[2]), 220);
    std::vector<uint8_t> silence = analyseSine(10, 0.0);
    for (uint8_t v : silence) ASSERT_EQ(v, 0);
}

TEST(Spectrum, DecibelMapping)
{
    struct Case { float amplitude; int value; } cases[] = {
        {0.0f, 0}, {1e-6f, 0}, {0.001f, 0}, {0.0316228f, 128}, {0.1f, 170}, {0.5f, 229}, {1.0f, 255}, {4.0f, 255}, {-1.0f, 0}};
    for (const Case& c : cases) EXPECT_EQ(spectrumLevelToByte(c.amplitude), c.value) << "amplitude " << c.amplitude;
    int previous = 0;
    for (float db = -80; db <= 6; db += 0.25f) {
        int value = spectrumLevelToByte(powf(10.0f, db / 20.0f));
        ASSERT_GE(value, previous) << db << " dB";
        previous = value;
    }
    EXPECT_EQ(spectrumLevelToByte(NAN), 0);
}

static float floatFromBits(uint32_t bits)
{
    float value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

// The lookup the analysis uses stands in for the logarithm only if it agrees on every float the
// mapping can tell apart: all of them from half the first byte's floor to twice full scale (a
// hundred million), the ends beyond, and the values that are not amplitudes.
TEST(Spectrum, LevelLookupAgreesWithTheLogarithmOnEveryFloat)
{
    SpectrumStage* stage = new SpectrumStage;
    ASSERT_EQ(spectrumCreate(stage), 0);
    uint32_t first, last;
    float low = 0.0005f, high = 2.0f;
    memcpy(&first, &low, sizeof first);
    memcpy(&last, &high, sizeof last);
    long long mismatches = 0;
    uint32_t firstMismatch = 0;
    for (uint32_t bits = first; bits <= last; bits++) {
        float amplitude = floatFromBits(bits);
        if (spectrumLevelLookup(stage, amplitude) != spectrumLevelToByte(amplitude) && mismatches++ == 0) firstMismatch = bits;
    }
    EXPECT_EQ(mismatches, 0) << "first at " << floatFromBits(firstMismatch);
    float others[] = {0.0f, -0.0f, 1e-45f, 1e-38f, 1e-6f, 0.0004f, 0.001f, 0.0316228f, 2.5f, 1e30f, 3.4e38f,
                      INFINITY, -INFINITY, NAN, -NAN, -1.0f, -1e-30f};
    for (float amplitude : others)
        EXPECT_EQ(spectrumLevelLookup(stage, amplitude), spectrumLevelToByte(amplitude)) << "amplitude " << amplitude;
    // Every byte is reached, each at its own floor and not one float below it.
    for (int byte = 1; byte < 256; byte++) {
        uint32_t bits;
        memcpy(&bits, &stage->levelFloor[byte], sizeof bits);
        EXPECT_EQ(spectrumLevelLookup(stage, stage->levelFloor[byte]), byte);
        EXPECT_EQ(spectrumLevelLookup(stage, floatFromBits(bits - 1)), byte - 1);
    }
    spectrumDestroy(stage);
    delete stage;
}

TEST(FrameInstant, IntegerArithmeticHoldsOverAnHour)
{
    EXPECT_EQ(runFrameInstant(1, 44100), 735);
    EXPECT_EQ(runFrameInstant(60, 44100), 44100);
    EXPECT_EQ(runFrameInstant(216000, 44100), int64_t(3600) * 44100);   // one hour, to the sample
    EXPECT_EQ(runFrameInstant(216001, 44100), int64_t(3600) * 44100 + 735);
    EXPECT_EQ(runFrameInstant(1, 48000), 800);
    EXPECT_EQ(runFrameInstant(7, 22050), 2572);                         // 2572.5 rounds down, never drifts
}

static std::vector<float> readAll(AudioSource* source, int block)
{
    std::vector<float> all;
    std::vector<float> buffer(size_t(block) * 2);
    while (true) {
        int got = 0;
        EXPECT_EQ(source->read(source, buffer.data(), block, &got), 0);
        if (got == 0) break;
        all.insert(all.end(), buffer.begin(), buffer.begin() + got * source->channelCount);
    }
    return all;
}

TEST(DemoTrack, SameSoundWhateverTheBlockSizeAndThirtySecondsLong)
{
    AudioSource a, b;
    demoTrackOpen(&a);
    demoTrackOpen(&b);
    std::vector<float> first = readAll(&a, 4096), second = readAll(&b, 999);
    audioSourceClose(&a);
    audioSourceClose(&b);
    ASSERT_EQ(first.size(), size_t(DEMO_TRACK_SECONDS) * WORK_RATE * 2);
    EXPECT_TRUE(first == second);
    float peak = 0;
    for (float v : first) peak = std::max(peak, std::fabs(v));
    EXPECT_LT(peak, 1.0f);
    EXPECT_GT(peak, 0.5f);
}

TEST(DemoTrack, MakesTheSpherePulse)
{
    // The module's pulse level: the last channel's bins 0..9, each halved, summed, a quarter,
    // clamped to 1..175. Over the groove it must both hit the top and fall well below it.
    AudioSource source;
    demoTrackOpen(&source);
    std::vector<float> all = readAll(&source, 4096);
    audioSourceClose(&source);
    SpectrumStage* stage = new SpectrumStage;
    ASSERT_EQ(spectrumCreate(stage), 0);
    int lowest = 1000, highest = 0;
    std::vector<float> window(SPECTRUM_WINDOW);
    std::vector<uint8_t> bins(SPECTRUM_BINS);
    for (int64_t frame = 5 * FRAME_RATE; frame < 15 * FRAME_RATE; frame++) {
        int64_t first = runFrameInstant(frame, WORK_RATE) - SPECTRUM_WINDOW / 2;
        for (int i = 0; i < SPECTRUM_WINDOW; i++) window[i] = all[size_t(first + i) * 2 + 1];
        spectrumAnalyse(stage, window.data(), bins.data());
        int sum = 0;
        for (int k = 0; k < 10; k++) sum += bins[k] >> 1;
        int level = std::clamp(int(sum * 0.25), 1, 175);
        lowest = std::min(lowest, level);
        highest = std::max(highest, level);
    }
    spectrumDestroy(stage);
    delete stage;
    EXPECT_EQ(highest, 175);
    EXPECT_LT(lowest, 120);
}
