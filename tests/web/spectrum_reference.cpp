// The native player's spectrum bytes for the page's test to agree with: each case is 1152
// samples of one channel and the 576 bytes the native analysis (FFTW) makes of them. The cases
// are every frame of the demo track, both channels, and a table of signals at the contract's
// edges. Usage: web_spectrum_reference OUT.bin
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "audio_source.h"
#include "host_status.h"
#include "run.h"
#include "sample_history.h"
#include "spectrum.h"

struct ReferenceFile {
    FILE* file;
    SpectrumStage stage;
    uint32_t cases;
};

static void writeCase(ReferenceFile* out, const float* samples)
{
    uint8_t bins[SPECTRUM_BINS];
    spectrumAnalyse(&out->stage, samples, bins);
    fwrite(samples, sizeof(float), SPECTRUM_WINDOW, out->file);
    fwrite(bins, 1, SPECTRUM_BINS, out->file);
    out->cases++;
}

// Every frame's analysis window of the demo track, taken from the sample history as a run takes it.
static int writeDemoTrack(ReferenceFile* out)
{
    AudioSource source{};
    SampleHistory history{};
    int status = demoTrackOpen(&source);
    if (status == HOST_OK) status = sampleHistoryCreate(&history, source.channelCount);
    float samples[SPECTRUM_WINDOW];
    int64_t frames = (source.lengthEstimate * FRAME_RATE + source.rate - 1) / source.rate;
    for (int64_t frame = 0; frame < frames && status == HOST_OK; frame++) {
        int64_t instant = runFrameInstant(frame, source.rate);
        status = sampleHistoryFillTo(&history, &source, instant + SPECTRUM_WINDOW / 2);
        for (int channel = 0; channel < history.channelCount; channel++) {
            sampleHistoryChannel(&history, channel, instant - SPECTRUM_WINDOW / 2, SPECTRUM_WINDOW, samples);
            writeCase(out, samples);
        }
    }
    sampleHistoryDestroy(&history);
    audioSourceClose(&source);
    return status;
}

// Sines at and between bin centres from full scale down past the floor, DC, noise, an
// impulse, a square wave and silence.
static void writeSignals(ReferenceFile* out)
{
    std::vector<float> samples(SPECTRUM_WINDOW);
    const double bins[] = {1, 3, 10, 37, 200, 575, 10.5, 99.25, 300.75};
    const double amplitudes[] = {1.0, 0.5, 0.1, 0.001, 0.0005};
    for (double bin : bins) {
        for (double amplitude : amplitudes) {
            for (int i = 0; i < SPECTRUM_WINDOW; i++)
                samples[i] = float(amplitude * sin(2.0 * M_PI * bin * i / SPECTRUM_WINDOW + 0.3));
            writeCase(out, samples.data());
        }
    }
    for (double level : {0.5, -1.0, 0.0}) {
        for (float& sample : samples) sample = float(level);
        writeCase(out, samples.data());
    }
    uint32_t seed = 12345;
    for (double level : {0.3, 0.01}) {
        for (float& sample : samples) {
            seed = seed * 1664525u + 1013904223u;
            sample = float(level * (double(seed >> 8) / double(1 << 24) * 2.0 - 1.0));
        }
        writeCase(out, samples.data());
    }
    for (float& sample : samples) sample = 0.0f;
    samples[SPECTRUM_WINDOW / 2] = 1.0f;
    writeCase(out, samples.data());
    for (int i = 0; i < SPECTRUM_WINDOW; i++) samples[i] = (i / 57) % 2 ? 1.0f : -1.0f;
    writeCase(out, samples.data());
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: web_spectrum_reference OUT.bin\n");
        return HOST_USAGE;
    }
    ReferenceFile out{};
    out.file = fopen(argv[1], "wb");
    if (!out.file) {
        perror(argv[1]);
        return HOST_NO_OUTPUT;
    }
    int status = spectrumCreate(&out.stage);
    if (status == HOST_OK) status = writeDemoTrack(&out);
    if (status == HOST_OK) writeSignals(&out);
    spectrumDestroy(&out.stage);
    if (fclose(out.file) != 0 || status != HOST_OK) {
        fprintf(stderr, "web_spectrum_reference: cannot write %s\n", argv[1]);
        return status != HOST_OK ? status : HOST_NO_OUTPUT;
    }
    printf("cases=%u\n", out.cases);
    return HOST_OK;
}
