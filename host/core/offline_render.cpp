// The offline frame loop.
#include "offline_render.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "host_status.h"
#include "progress.h"
#include "rates.h"
#include "vboard.h"

// Samples become frames at FRAME_RATE, rounded up so that a partly filled last frame counts: at
// 44100 Hz and 60 frames a second, 100000 samples give 136.05, so 137 frames. A fed run leaves
// songFrames at -1.
int64_t renderExpectedEnd(const Run* run, const RenderRequest* request)
{
    int64_t songFrames = -1;
    if (!run->config.fed && run->source.lengthEstimate > 0)
        songFrames = (run->source.lengthEstimate * FRAME_RATE + run->rate - 1) / run->rate;
    if (request->frameCount >= 0) {
        // The end is counted from frame 0: 120 frames from frame 300 end at 420, or sooner if the
        // song does.
        int64_t limit = request->firstFrame + request->frameCount;
        return songFrames > 0 ? std::min(limit, songFrames) : limit;
    }
    return songFrames;
}

int renderBoardWorkers(int threads)
{
    if (threads == 1) return 0;
    int cores = threads > 0 ? threads : hostCoreCount();
    // Twelve threads give 4 workers; two give 2 / 3 = 0, which is raised to 1.
    return cores / 3 > 1 ? cores / 3 : 1;
}

struct OfflinePictures {
    OutputSink* sink;
    int64_t firstFrame;
};

// Frames before firstFrame never reach the sink, so the sink's own count of pictures starts at the
// first wanted one.
static int takePicture(void* user, int64_t frame, const uint16_t* picture)
{
    const OfflinePictures* pictures = static_cast<const OfflinePictures*>(user);
    return frame >= pictures->firstFrame ? outputSinkPicture(pictures->sink, frame, picture) : HOST_OK;
}

// Below the spectrum's floor (-60 dBFS): what the module draws as no sound at all.
static const float SILENT_LEVEL = 0.001f;

// --until-silence: how long the sound has been silent, counted in the song's time (a pipe that
// gives silence faster than real time ends as soon), and from a live source a wait for sound
// that brings none ended by the wall clock once what is left of the spell has passed. A file's
// reads never wait so; there the wall clock (an encoder holding a frame back) says nothing.
struct SilenceWatch {
    double limit;            // seconds; <= 0: not watched
    bool waits;              // a wait for sound counts too
    int64_t silentFrames;    // frames in a row whose sound was all below the level
    float* block;            // one frame's span of interleaved sound
};

static bool frameSilent(const Run* run, const RunFrame* frame, float* block)
{
    int count = sampleHistoryInterleaved(&run->history, frame->soundFirst, frame->soundCount, block);
    for (int i = 0; i < count * run->channelCount; i++)
        if (std::fabs(block[i]) >= SILENT_LEVEL) return false;
    return true;
}

// After frame `frame`: true when the silence has lasted the limit; otherwise the wait for the
// next frame's sound is given what is left of it.
static bool silenceLasted(SilenceWatch* watch, const Run* run, const RunFrame* frame)
{
    if (watch->limit <= 0) return false;
    watch->silentFrames = frameSilent(run, frame, watch->block) ? watch->silentFrames + 1 : 0;
    double left = watch->limit - double(watch->silentFrames) / FRAME_RATE;
    if (left <= 0) return true;
    if (watch->waits) hostEndWaitsAfter(left);
    return false;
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
    SilenceWatch silence{request->untilSilence, request->liveSource, 0, nullptr};
    std::vector<float> block;
    if (silence.limit > 0) {
        block.resize(size_t((run->rate + FRAME_RATE - 1) / FRAME_RATE) * run->channelCount);
        silence.block = block.data();
        if (silence.waits) hostEndWaitsAfter(silence.limit);
    }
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
        if (silenceLasted(&silence, run, &frame)) runStop(run, RUN_SILENCE);
    }
    if (silence.limit > 0) {
        // A wait the spell ended looked like Ctrl-C to the run; no signal came.
        if (run->end == RUN_INTERRUPTED && !hostSignalled()) run->end = RUN_SILENCE;
        hostEndWaitsAfter(0);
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
