// The offline frame loop.
#include "offline_render.h"

#include <algorithm>

#include "host_status.h"
#include "progress.h"
#include "rates.h"
#include "vboard.h"

int64_t renderExpectedEnd(const Run* run, const RenderRequest* request)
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

int renderBoardWorkers(int threads)
{
    if (threads == 1) return 0;
    int cores = threads > 0 ? threads : hostCoreCount();
    return cores / 3 > 1 ? cores / 3 : 1;
}

struct OfflinePictures {
    OutputSink* sink;
    int64_t firstFrame;
};

static int takePicture(void* user, int64_t frame, const uint16_t* picture)
{
    const OfflinePictures* pictures = static_cast<const OfflinePictures*>(user);
    return frame >= pictures->firstFrame ? outputSinkPicture(pictures->sink, frame, picture) : HOST_OK;
}

int renderOffline(Run* run, OutputSink* sink, const RenderRequest* request)
{
    OfflinePictures pictures{sink, request->firstFrame};
    int status = request->boardWorkers >= 0 ? runSendPictures(run, takePicture, &pictures, request->boardWorkers) : HOST_OK;
    if (status == HOST_OK) status = runStart(run);
    if (status != HOST_OK) {
        runSettlePictures(run);
        return status;
    }
    Progress progress;
    progressCreate(&progress, renderExpectedEnd(run, request), request->quiet);
    if (request->progressOnStderr) {
        progress.keyValues = !request->quiet && !progress.line;
        progress.keyValuesOnStderr = true;
    }
    // A snapshot shows one frame: the module runs through every frame before it, as its state
    // needs, but the board draws none of them unless that frame's picture needs it.
    bool unseen = request->boardWorkers < 0 && request->firstFrame > 0;
    vboardDiscardDrawing(unseen ? 1 : 0);
    while (status == HOST_OK && runGoing(run)) {
        if (unseen && run->next >= request->firstFrame) vboardDiscardDrawing(0);
        RunFrame frame;
        status = runStepFrame(run, &frame);
        if (status != HOST_OK || !runGoing(run)) break;
        if (frame.index >= request->firstFrame) {
            double start = hostSeconds();
            status = frame.picture ? outputSinkWrite(sink, run, &frame) : outputSinkSound(sink, run, &frame);
            run->seconds[RUN_STAGE_OUTPUT] += hostSeconds() - start;
        }
        progressUpdate(&progress, frame.index + 1, false);
    }
    // Every picture the board still draws reaches the output, and the frames handed to an
    // image sequence's writers land before the end is told, so what is reported written is on
    // disk. The pictures' sink is left before this function's frame is.
    vboardDiscardDrawing(0);
    double start = hostSeconds();
    int settled = runSettlePictures(run);
    int written = outputSinkSettle(sink);
    if (settled == HOST_OK) settled = written;
    run->seconds[RUN_STAGE_OUTPUT] += hostSeconds() - start;
    if (status == HOST_OK) status = settled;
    if (status == HOST_OK && run->end != RUN_INTERRUPTED) progressUpdate(&progress, run->endFrame, true);
    else progressAbandon(&progress);
    return status;
}
