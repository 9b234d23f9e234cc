// The offline frame loop: fill, step, hand the picture and its sound to the sink, report.
#include "render_driver.h"

#include <algorithm>

#include "host_status.h"
#include "progress.h"

// Frames the progress report can expect, or -1 when neither a frame limit nor a length estimate is
// known. The render loop stops by its own checks, so a wrong estimate skews just the report.
static int64_t expectedEnd(const FrameDriver* driver, const RenderRequest* request)
{
    // Rounded up, so a song that runs one sample into a frame counts that frame: 44101 samples at
    // 44100 Hz and 60 frames a second give 61, not 60.
    int64_t songFrames = -1;
    if (driver->source && driver->source->lengthEstimate > 0)
        songFrames = (driver->source->lengthEstimate * FRAME_RATE + driver->rate - 1) / driver->rate;
    if (request->frameCount >= 0) {
        int64_t limit = request->firstFrame + request->frameCount;
        // The unknown value -1 must not reach min, where it would beat every limit.
        return songFrames > 0 ? std::min(limit, songFrames) : limit;
    }
    return songFrames;
}

// On an interrupt or a failure, report->end and endFrame keep their zero values, which read as a
// song end at frame 0, so the returned status has to be looked at first.
int renderFrames(FrameDriver* driver, const RenderRequest* request, RenderSink* sink, RenderReport* report)
{
    *report = RenderReport{};
    double start = hostSeconds();
    int64_t end = expectedEnd(driver, request);
    Progress progress;
    progressCreate(&progress, end, request->quiet);
    // Room for 1600 samples per channel, twice a frame's 800 at 48 kHz. Being static, it is shared
    // by all calls, so two renders must not run at once.
    static float sound[2 * 48000 / FRAME_RATE * WORK_CHANNELS_MAX];
    int status = HOST_OK;
    for (int64_t frame = 0;; frame++) {
        if (hostInterrupted()) {
            hostError("interrupted at frame %lld; nothing written", (long long)frame);
            status = HOST_INTERRUPTED;
            break;
        }
        // Tested before the fill, so no sound is fetched for a frame that won't be drawn. With
        // firstFrame 100 and frameCount 1, frame 100 goes to the sink and endFrame becomes 101.
        if (request->frameCount >= 0 && frame >= request->firstFrame + request->frameCount) {
            report->end = RENDER_FRAME_LIMIT;
            report->endFrame = frame;
            break;
        }
        bool songOver = false;
        status = frameDriverFill(driver, frame, &songOver);
        if (status != HOST_OK) break;
        if (songOver) {
            report->end = RENDER_SONG_END;
            report->endFrame = frame;
            break;
        }
        bool quit = false;
        frameDriverStep(driver, frame, &quit);
        if (quit) {
            report->end = RENDER_QUIT_MESSAGE;
            report->endFrame = frame;
            break;
        }
        // Earlier frames have still been filled and stepped, so the module reaches firstFrame with
        // its state built up in order.
        if (frame >= request->firstFrame) {
            double outStart = hostSeconds();
            status = sink->picture(sink->user, frame, driver->pixels);
            if (status == HOST_OK && sink->sound) {
                // The count is the difference of two neighbouring instants, so each span starts
                // where the last one stopped, however the instants round.
                int64_t first = frameInstant(frame, driver->rate);
                int count = int(frameInstant(frame + 1, driver->rate) - first);
                int copied = audioWindowInterleaved(driver->window, first, count, sound);
                if (copied > 0) status = sink->sound(sink->user, sound, copied);
                report->samplesOut += copied;
            }
            // Added before the status check, so the time of a failing write is counted too, while
            // framesOut leaves that frame out.
            driver->seconds[STAGE_OUTPUT] += hostSeconds() - outStart;
            if (status != HOST_OK) break;
            report->framesOut++;
        }
        progressUpdate(&progress, frame + 1, false);
    }
    report->framesDrawn = driver->framesDrawn;
    if (status == HOST_OK) progressUpdate(&progress, report->endFrame, true);
    report->wallSeconds = hostSeconds() - start;
    return status;
}
