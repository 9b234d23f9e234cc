// The live clock's rules, which live play and the page both draw by: the frame due from the
// sound heard and the module's lead, the frame due from the samples fed so far, and the last
// frame of a feed that has ended; the fed rules against the run's own frame instants.
#include <gtest/gtest.h>

#include "audio_source.h"
#include "live_clock.h"
#include "run.h"
#include "spectrum.h"

TEST(LiveClock, TheLeadIsTheModulesLatencyAndDelayLessTheOffset)
{
    VisModule module{};
    module.latencyMillis = 25;
    module.delayMillis = 40;
    EXPECT_EQ(liveModuleLeadMillis(&module), 65);
    EXPECT_DOUBLE_EQ(liveLeadSeconds(&module, 0), 0.065);
    EXPECT_DOUBLE_EQ(liveLeadSeconds(&module, 100), -0.035);
    EXPECT_DOUBLE_EQ(liveLeadSeconds(&module, -1500), 1.565);
}

TEST(LiveClock, TheHeardFrameIsTheOneTheLeadingClockHasReached)
{
    struct Case {
        double heard, lead;
        int64_t due;
    } cases[] = {
        {0.0, 0.0, 0},        // frame 0 at the song's start
        {0.5, 0.25, 45},      // the lead draws ahead of the sound
        {0.5, -0.25, 15},     // a later picture: behind it
        {1.0, 0.0, 60},
        {0.99, 0.0, 59},
        {0.0, -0.125, -1},    // before the song's start nothing is due, however far before
        {0.25, -2.0, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(liveFrameDueHeard(c.heard, c.lead), c.due) << "heard " << c.heard << " s, lead " << c.lead << " s";
}

// The frame due is the newest whose analysis window the samples fed cover: its instant plus
// half a window, while the next frame's window is not covered yet.
TEST(LiveClock, TheFedFrameIsTheNewestWhoseWindowIsComplete)
{
    const int rate = WORK_RATE;
    for (int64_t filled = 0; filled < SPECTRUM_WINDOW / 2; filled++) ASSERT_EQ(liveFrameDueFed(filled, rate), -1) << filled;
    for (int64_t filled = SPECTRUM_WINDOW / 2; filled < 3 * rate; filled += 7) {
        int64_t due = liveFrameDueFed(filled, rate);
        ASSERT_LE(runFrameInstant(due, rate) + SPECTRUM_WINDOW / 2, filled) << filled;
        ASSERT_GT(runFrameInstant(due + 1, rate) + SPECTRUM_WINDOW / 2, filled) << filled;
    }
    EXPECT_EQ(liveFrameDueFed(SPECTRUM_WINDOW / 2 + rate, rate), 60);
}

// A feed that has ended: its last frame is the last one whose instant lies within its samples.
TEST(LiveClock, AnEndedFeedsLastFrameIsTheLastWithinItsSamples)
{
    const int rate = WORK_RATE;
    EXPECT_EQ(liveLastFedFrame(0, rate), -1);
    for (int64_t filled = 1; filled < 3 * rate; filled += 7) {
        int64_t last = liveLastFedFrame(filled, rate);
        ASSERT_LT(runFrameInstant(last, rate), filled) << filled;
        ASSERT_GE(runFrameInstant(last + 1, rate), filled) << filled;
    }
    EXPECT_EQ(liveLastFedFrame(rate, rate), 59);
    EXPECT_EQ(liveLastFedFrame(rate + 1, rate), 60);
}
