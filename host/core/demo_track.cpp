// The embedded demo track: 30 seconds at 120 beats a minute, synthesized sample by sample from
// the sample's position alone, so every run and every block size gives the same sound.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "audio_source.h"
#include "host_status.h"
#include "rates.h"

static const int64_t demoLength = int64_t(DEMO_TRACK_SECONDS) * WORK_RATE;
static const int64_t beatLength = WORK_RATE / 2;       // 120 beats a minute
static const int64_t noteLength = beatLength / 2;      // the bass plays eighths

// Two bars of bass roots in Hz (A minor, down to G at the turn).
static const double bassLine[16] = {55.00, 55.00, 65.41, 55.00, 82.41, 73.42, 65.41, 49.00,
                                    55.00, 55.00, 65.41, 73.42, 82.41, 98.00, 82.41, 61.74};

struct DemoState {
    int64_t position;
};

// A fixed integer hash turned into noise in -1..1: the hi-hat needs no random state.
static double hashNoise(int64_t n)
{
    uint32_t x = uint32_t(n) * 0x9E3779B1u;
    x ^= x >> 15;
    x *= 0x85EBCA77u;
    x ^= x >> 13;
    x *= 0xC2B2AE3Du;
    x ^= x >> 16;
    return x / 2147483647.5 - 1.0;
}

// The kick: a sine that falls from 150 Hz to 50 Hz in a few hundredths of a second.
static double kick(double t)
{
    const double sweep = 0.04;
    double phase = 2.0 * M_PI * (50.0 * t + 100.0 * sweep * (1.0 - exp(-t / sweep)));
    return 0.85 * exp(-t / 0.18) * sin(phase);
}

static double bass(double t, double frequency)
{
    double p = 2.0 * M_PI * frequency * t;
    double tone = sin(p) + 0.5 * sin(2.0 * p) + 0.25 * sin(3.0 * p);
    double attack = t < 0.005 ? t / 0.005 : 1.0;   // no click at the note's start
    return 0.22 * attack * exp(-t / 0.16) * tone;
}

static void demoSample(int64_t n, float* left, float* right)
{
    double t = double(n) / WORK_RATE;
    int64_t beat = n / beatLength;
    double sinceBeat = double(n % beatLength) / WORK_RATE;
    int64_t note = n / noteLength;
    double sinceNote = double(n % noteLength) / WORK_RATE;

    // Sections: bass alone for 4 beats, full groove, a kickless break at 16..20 s, groove again.
    bool kickOn = beat >= 4 && !(beat >= 32 && beat < 40);
    double mono = 0.0;
    if (kickOn) mono += kick(sinceBeat);
    mono += bass(sinceNote, bassLine[note % 16]);

    // Hi-hat on the off-beats, a touch left; a quiet A minor pad, a touch right.
    double hat = 0.0;
    if (beat >= 4 && sinceBeat >= 0.25) {
        double since = sinceBeat - 0.25;
        hat = 0.06 * exp(-since / 0.03) * (hashNoise(n) - hashNoise(n - 1));
    }
    double swell = 0.5 + 0.5 * sin(2.0 * M_PI * t / 8.0);
    double pad = 0.03 * swell * (sin(2 * M_PI * 220.0 * t) + sin(2 * M_PI * 261.63 * t) + sin(2 * M_PI * 329.63 * t));

    double fade = 1.0;
    double end = double(DEMO_TRACK_SECONDS);
    if (t > end - 2.0) fade = (end - t) / 2.0;
    double l = fade * (mono + 1.2 * hat + 0.8 * pad);
    double r = fade * (mono + 0.8 * hat + 1.2 * pad);
    *left = float(tanh(l));    // a soft limit keeps the kick and the bass together below full scale
    *right = float(tanh(r));
}

static int demoRead(AudioSource* source, float* out, int maxFrames, int* got)
{
    DemoState* state = static_cast<DemoState*>(source->state);
    int64_t left = demoLength - state->position;
    int count = int(left < maxFrames ? left : maxFrames);
    for (int i = 0; i < count; i++) demoSample(state->position + i, &out[2 * i], &out[2 * i + 1]);
    state->position += count;
    *got = count;
    return HOST_OK;
}

static void demoClose(AudioSource* source)
{
    delete static_cast<DemoState*>(source->state);
}

int demoTrackOpen(AudioSource* source)
{
    *source = AudioSource{};
    source->channelCount = 2;
    source->rate = WORK_RATE;
    source->lengthEstimate = demoLength;
    snprintf(source->name, sizeof source->name, "the demo track");
    snprintf(source->tags.title, sizeof source->tags.title, "Vorthane demo track");
    snprintf(source->tags.stem, sizeof source->tags.stem, "demo");
    source->state = new (std::nothrow) DemoState{};
    if (!source->state) {
        hostError("out of memory for the demo track; close other programs and try again");
        return HOST_NO_MEMORY;
    }
    source->read = demoRead;
    source->close = demoClose;
    return HOST_OK;
}
