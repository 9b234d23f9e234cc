// The offline frame loop.
#include "offline_render.h"

#include <algorithm>

#include "host_status.h"
#include "progress.h"

// The frames the progress line counts to: the song's estimated length or the limit.
static int64_t expectedEnd(const Run* run, const RenderRequest* request)
{
    int64_t songFrames = -1;
    if (!run->config.fed && run->source.lengthEstimate > 0)
        songFrames = (run->source.lengthEstimate * FRAME_RATE + run->rate - 1) / run->rate;
    if (request->frameCount >= 0) {
        int64_t limit = request->firstFrame + request->frameCount;
        return songFrames > 0 ? std::min(limit, songFrames) : limit;
    }
    return songFrames;
}

int renderOffline(Run* run, OutputSink* sink, const RenderRequest* request)
{
    Progress progress;
    progressCreate(&progress, expectedEnd(run, request), request->quiet);
    int status = HOST_OK;
    while (status == HOST_OK && runGoing(run)) {
        RunFrame frame;
        status = runStepFrame(run, &frame);
        if (status != HOST_OK || !runGoing(run)) break;
        if (frame.index >= request->firstFrame) {
            double start = hostSeconds();
            status = outputSinkWrite(sink, run, &frame);
            run->seconds[RUN_STAGE_OUTPUT] += hostSeconds() - start;
        }
        progressUpdate(&progress, frame.index + 1, false);
    }
    // The frames handed to an image sequence's writers land before the end is told, so what
    // is reported written is on disk.
    double start = hostSeconds();
    int settled = outputSinkSettle(sink);
    run->seconds[RUN_STAGE_OUTPUT] += hostSeconds() - start;
    if (status == HOST_OK) status = settled;
    if (status == HOST_OK && run->end != RUN_INTERRUPTED) progressUpdate(&progress, run->endFrame, true);
    else progressAbandon(&progress);
    return status;
}
