// Long runs of frames against the reference: silence, full scale, steady levels, seeded spectra, every kind of channelCount.
#include <stdio.h>

#include <random>

#include "conformance_host.h"
#include "heap_counter.h"

enum SpectrumKind { SILENCE, FULL_SCALE, STEADY, SEEDED, BURSTS, MIXED_CHANNELS };

struct FrameRun {
    const char* name;
    SpectrumKind kind;
    int channelCount;
    int value;  // the steady byte, or the seed
};

static void fillSpectrum(VisModule* module, const FrameRun& run, int frame, std::mt19937& random)
{
    module->channelCount = run.channelCount;
    // The host may report another channel count from one frame to the next.
    if (run.kind == MIXED_CHANNELS) {
        static const int32_t counts[] = {-1, 0, 1, 2, 3, 1000, INT32_MIN, INT32_MAX};
        module->channelCount = counts[random() % 8];
    }
    for (int channel = 0; channel < 2; ++channel)
        for (int bin = 0; bin < 576; ++bin) {
            int byte = 0;
            if (run.kind == FULL_SCALE)
                byte = 255;
            if (run.kind == STEADY)
                byte = run.value;
            if (run.kind == SEEDED || run.kind == MIXED_CHANNELS)
                byte = (int)(random() & 0xff);
            // Loud and silent stretches, so the drift both jumps and sinks back to its floor.
            if (run.kind == BURSTS)
                byte = (frame / 40) % 3 == 0 ? (int)(random() & 0xff) : (frame / 40) % 3 == 1 ? 0 : 60;
            module->spectrumBins[channel][bin] = (uint8_t)byte;
        }
}

// The projection's working precision is the implementer's, but one module keeps to one: no run
// may need the 32-bit projection for some triangles and the double one for others.
static void expectOneProjectionPrecision(int doubleProjections)
{
    long single = singlePrecisionProjections();
    EXPECT_TRUE(single == 0 || doubleProjections == 0)
        << single << " triangles matched only the 32-bit projection, " << doubleProjections << " only the double one";
    printf("projection: %ld triangles told the precisions apart and matched 32-bit, %d matched double\n", single,
           doubleProjections);
}

class FrameRuns : public ConformanceTest, public ::testing::WithParamInterface<FrameRun> {};

// 600 frames each, every call and every vertex as the reference computes them, and no heap block taken.
TEST_P(FrameRuns, EveryCallAndVertexMatchesTheReference)
{
    const FrameRun& run = GetParam();
    checkedInit(situation());
    std::mt19937 random(run.value);
    for (int frame = 0; frame < 600; ++frame) {
        fillSpectrum(module, run, frame, random);
        checkedFrame(run.name, frame);
        if (HasFatalFailure())
            return;
    }
    // The check above takes heap blocks of its own for its expectation; count the module alone.
    long moduleBlocks = 0;
    for (int frame = 0; frame < 60; ++frame) {
        clearCallLog();
        heapCountStart();
        module->renderEntry(module);
        moduleBlocks += heapCountStop();
        expected.clear();
        expectFrame(model, *module, expected);
    }
    EXPECT_EQ(moduleBlocks, 0) << "heap blocks taken by 60 frames of sphereRender";
    expectOneProjectionPrecision(doubleProjections);
    checkedQuit();
}

INSTANTIATE_TEST_SUITE_P(Spectra, FrameRuns,
    ::testing::Values(FrameRun{"silence", SILENCE, 2, 0}, FrameRun{"fullScale", FULL_SCALE, 2, 0},
                      FrameRun{"steady100", STEADY, 1, 200}, FrameRun{"steadyLevel20", STEADY, 2, 8},
                      FrameRun{"steadyLevel1", STEADY, 2, 1}, FrameRun{"seed1", SEEDED, 2, 1},
                      FrameRun{"seed2", SEEDED, 1, 2}, FrameRun{"bursts", BURSTS, 2, 3},
                      FrameRun{"channelsMinus1", SEEDED, -1, 4}, FrameRun{"channels0", SEEDED, 0, 5},
                      FrameRun{"channels1", SEEDED, 1, 6}, FrameRun{"channels2", SEEDED, 2, 7},
                      FrameRun{"channels3", SEEDED, 3, 8}, FrameRun{"channels1000", SEEDED, 1000, 9},
                      FrameRun{"channelsMin", SEEDED, INT32_MIN, 10}, FrameRun{"channelsMax", SEEDED, INT32_MAX, 11},
                      FrameRun{"channelsChanging", MIXED_CHANNELS, 0, 12}),
    [](const ::testing::TestParamInfo<FrameRun>& row) { return std::string(row.param.name); });

// A stop and a start carry the drift speed over and reset everything else: spin, cursors,
// radii and the backdrop's s; the texture handles start again at 0.
TEST_F(ConformanceTest, StopAndStartCarryTheDriftAndResetTheRest)
{
    FrameRun loud{"loud", BURSTS, 2, 21};
    std::mt19937 random(21);
    checkedInit(situation());
    for (int frame = 0; frame < 317; ++frame) {
        fillSpectrum(module, loud, frame, random);
        checkedFrame("before the stop", frame);
        if (HasFatalFailure())
            return;
    }
    ASSERT_GT(model.driftSpeed, 4.0f) << "the run must end with the drift above its floor to show the carry";
    checkedQuit();
    resetRecordingGlide();
    clearCallLog();
    checkedInit(situation());
    FrameRun seeded{"after", SEEDED, 2, 22};
    for (int frame = 0; frame < 600; ++frame) {
        fillSpectrum(module, seeded, frame, random);
        checkedFrame("after the start", frame);
        if (HasFatalFailure())
            return;
    }
    checkedQuit();
}

// A full cycle of spin (120 frames), cursors (30) and a loud drift pattern, frame after frame,
// with the about box shown and a key pressed in the middle: neither changes what the frames draw.
TEST_F(ConformanceTest, AnHourOfFramesAtOneMinuteAStretch)
{
    checkedInit(situation());
    FrameRun run{"long", BURSTS, 2, 41};
    std::mt19937 random(41);
    for (int frame = 0; frame < 3600; ++frame) {
        fillSpectrum(module, run, frame, random);
        checkedFrame(run.name, frame);
        if (HasFatalFailure())
            return;
        if (frame == 1000) {
            clearCallLog();
            EXPECT_EQ(module->configEntry(module), IDOK);
        }
        if (frame == 2000)
            sendToWindow(model.controlWindow, WM_LBUTTONDOWN, MK_LBUTTON, 0);
    }
    expectOneProjectionPrecision(doubleProjections);
    checkedQuit();
}

// With no board and after the control window has shut the display down, frames make the same calls.
TEST_F(ConformanceTest, FramesWithoutBoardAndAfterShutdownMakeTheSameCalls)
{
    platformConfig()->boardPresent = 0;
    checkedInit(situation());
    FrameRun seeded{"noBoard", SEEDED, 2, 31};
    std::mt19937 random(31);
    for (int frame = 0; frame < 120; ++frame) {
        fillSpectrum(module, seeded, frame, random);
        checkedFrame("no board", frame);
        if (frame == 60)
            sendToWindow(model.controlWindow, WM_KEYDOWN, 0x41, 0x1E0001);
        if (HasFatalFailure())
            return;
    }
    checkedQuit();
}

// The heap count above can fail: a block taken through the interposed malloc or new is seen.
TEST(HeapCounter, SeesBlocksTakenThroughMallocAndNew)
{
    heapCountStart();
    void* volatile block = malloc(24);
    int* volatile object = new int(7);
    long seen = heapCountStop();
    free(block);
    delete object;
    EXPECT_GE(seen, 2);
}
