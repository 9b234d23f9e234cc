// The run's lifecycle and its per-frame step, shared by every way of running.
#include "run.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "fault_point.h"
#include "host_status.h"

static const char* const runEndNames[] = {"going", "song-end", "frame-limit", "quit-message", "user-stop", "interrupted", "silence"};

const char* runEndName(RunEnd end)
{
    return runEndNames[end];
}

double hostSeconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + now.tv_nsec * 1e-9;
}

int64_t runFrameInstant(int64_t frame, int rate)
{
    return frame * rate / FRAME_RATE;
}

int64_t runFrameAt(double seconds)
{
    return int64_t(floor(seconds * FRAME_RATE + 1e-9));
}

// The caller's source, taken over: the run reads it and closes it.
static int takeSong(Run* run, AudioSource* source)
{
    run->source = *source;
    *source = AudioSource{};
    run->sourceOpen = true;
    run->rate = run->source.rate;
    run->channelCount = run->source.channelCount;
    int status = sampleHistoryCreate(&run->history, run->channelCount);
    run->historyOpen = true;
    // A song that gives no sample at all is refused before the module starts.
    if (status == HOST_OK) status = sampleHistoryFillTo(&run->history, &run->source, 1);
    // A FIFO without a writer, a silent pipe or an address that does not answer gave nothing
    // before Ctrl-C; the frames' own interrupt report comes only once the run is going.
    if (status == HOST_INTERRUPTED) hostError("interrupted while waiting for sound from %s", run->source.name);
    if (status != HOST_OK) return status;
    if (run->history.filled == 0) {
        hostError("song %s holds no audio samples; give a song with sound in it", run->source.name);
        return HOST_BAD_INPUT;
    }
    return HOST_OK;
}

static void defaultModulePath(const RunConfig* config, char* path, int size)
{
    if (config->modulePath) snprintf(path, size, "%s", config->modulePath);
    else moduleDefaultPath(path, size);
}

int runOpen(Run** out, const RunConfig* config)
{
    *out = nullptr;
    Run* run = faultPoint("alloc.run") ? nullptr : new (std::nothrow) Run{};
    if (!run) {
        hostError("out of memory for the run (%lu KB); close other programs and try again", (unsigned long)(sizeof(Run) / 1024));
        if (config->source) audioSourceClose(config->source);
        return HOST_NO_MEMORY;
    }
    run->config = *config;
    run->openedAt = hostSeconds();
    int status = HOST_OK;
    if (config->fed) {
        run->rate = config->fedRate;
        run->channelCount = config->fedChannels;
        status = sampleHistoryCreate(&run->history, run->channelCount);
        run->historyOpen = true;
    } else {
        status = takeSong(run, config->source);
    }
    if (status == HOST_OK) {
        status = spectrumCreate(&run->spectrum);
        run->spectrumOpen = true;
    }
    if (status == HOST_OK) {
        char path[4096];
        defaultModulePath(config, path, sizeof path);
        status = moduleHostCreate(&run->host, path);
        run->hostOpen = true;
    }
    if (status != HOST_OK) {
        runClose(run);   // undoes exactly what was opened
        return status;
    }
    *out = run;
    return HOST_OK;
}

int runSendPictures(Run* run, PictureSink sink, void* user, int workers)
{
    run->boardWorkers = workers;
    return pictureOrderCreate(&run->pictures, sink, user);
}

int runSettlePictures(Run* run)
{
    if (!run->pictures) return HOST_OK;
    int status = pictureOrderFinish(run->pictures);
    // The module's remaining calls (its quitEntry) are drawn at once again, and a board about
    // to be unloaded has no workers left.
    vboardSetWorkers(0);
    return status;
}

int runStart(Run* run)
{
    const RunConfig* config = &run->config;
    // Offline the board paces nothing: frames come as fast as they are made. Live, the sound
    // device's clock (or the board's retrace) decides.
    vboardSetRealTime(config->realTime ? 1 : 0);
    run->host.listener = config->listener;
    run->host.listenerUser = config->listenerUser;
    // Only a run that takes its pictures from the presenter can let frames be drawn later.
    vboardSetWorkers(run->pictures ? run->boardWorkers : 0);
    return moduleHostStart(&run->host);
}

bool runGoing(const Run* run)
{
    return run->end == RUN_GOING;
}

void runStop(Run* run, RunEnd end)
{
    if (run->end != RUN_GOING) return;
    run->end = end;
    run->endFrame = run->next;
}

int runStatus(const Run* run, int status)
{
    return status == HOST_OK && run->end == RUN_INTERRUPTED ? HOST_INTERRUPTED : status;
}

void runFeed(Run* run, const float* samples, int frames)
{
    sampleHistoryAppend(&run->history, samples, frames);
}

int runReadAhead(Run* run, int64_t position)
{
    if (run->config.fed) return HOST_OK;
    double start = hostSeconds();
    int status = sampleHistoryFillTo(&run->history, &run->source, position);
    run->seconds[RUN_STAGE_DECODE] += hostSeconds() - start;
    // A read that waited on a pipe or the network until Ctrl-C ends the run as any interrupt
    // does, at this frame, so the caller reports it once, in its own words.
    if (status == HOST_INTERRUPTED) {
        runStop(run, RUN_INTERRUPTED);
        return HOST_OK;
    }
    return status;
}

int64_t runSoundNeeded(const Run* run, int64_t frame)
{
    int64_t need = runFrameInstant(frame + 1, run->rate);
    int64_t windowEnd = runFrameInstant(frame, run->rate) + SPECTRUM_WINDOW / 2;
    return windowEnd > need ? windowEnd : need;
}

static int bringSoundIn(Run* run, int64_t frame)
{
    return runReadAhead(run, runSoundNeeded(run, frame));
}

static bool songOverBefore(const Run* run, int64_t frame)
{
    return !run->config.fed && run->history.ended && runFrameInstant(frame, run->rate) >= run->history.filled;
}

static void analyseFrame(Run* run, int64_t frame)
{
    int64_t first = runFrameInstant(frame, run->rate) - SPECTRUM_WINDOW / 2;
    for (int channel = 0; channel < run->channelCount; channel++) {
        sampleHistoryChannel(&run->history, channel, first, SPECTRUM_WINDOW, run->analysed);
        spectrumAnalyse(&run->spectrum, run->analysed, run->bins[channel]);
    }
}

int runStepFrame(Run* run, RunFrame* frame)
{
    *frame = RunFrame{};
    if (run->end != RUN_GOING) return HOST_OK;
    int64_t n = run->next;
    if (hostInterrupted()) {
        runStop(run, RUN_INTERRUPTED);
        return HOST_OK;
    }
    if (run->pictures) {
        int failed = pictureOrderStatus(run->pictures);
        if (failed != HOST_OK) return failed;
    }
    if (run->config.frameLimit >= 0 && n >= run->config.frameLimit) {
        runStop(run, RUN_FRAME_LIMIT);
        return HOST_OK;
    }
    int status = bringSoundIn(run, n);
    if (status != HOST_OK || run->end != RUN_GOING) return status;
    if (songOverBefore(run, n)) {
        runStop(run, RUN_SONG_END);
        return HOST_OK;
    }

    double start = hostSeconds();
    ModuleHost* host = &run->host;
    if (run->config.script) inputScriptInject(run->config.script, n, host->controlWindow);
    moduleHostPump(host);
    double pumped = hostSeconds();
    run->seconds[RUN_STAGE_MODULE] += pumped - start;
    if (host->quitMessage) {
        runStop(run, RUN_QUIT_MESSAGE);
        return HOST_OK;
    }
    analyseFrame(run, n);
    double analysed = hostSeconds();
    run->seconds[RUN_STAGE_SPECTRUM] += analysed - pumped;
    moduleHostRender(host, run->channelCount, run->bins);
    // The front buffer is the picture the last swap showed; with no display open (no board, or
    // the module shut it) the previous picture stays, black before the first. Sent in order,
    // the same picture reaches the sink when the board has drawn it.
    if (run->pictures) pictureOrderFrameDrawn(run->pictures, n);
    else if (!vboardDrawingDiscarded()) vboardReadFrontBuffer(run->picture); // else no one sees it
    run->framesDrawn++;
    run->next = n + 1;
    run->seconds[RUN_STAGE_MODULE] += hostSeconds() - analysed;

    frame->index = n;
    frame->picture = run->pictures ? nullptr : run->picture;
    frame->soundFirst = runFrameInstant(n, run->rate);
    frame->soundCount = int(runFrameInstant(n + 1, run->rate) - frame->soundFirst);
    return HOST_OK;
}

void runWarnIfSongCutShort(const Run* run)
{
    const AudioSource* source = &run->source;
    if (run->config.fed || run->end != RUN_SONG_END) return;
    if (source->cutShort) {
        hostWarning("%s ended early, after %.1f s: the file is cut short or damaged", source->name,
                    double(run->history.filled) / run->rate);
        return;
    }
    if (source->lengthEstimate <= 0) return;
    // Headers round, and encoders pad: only a clear shortfall (a second, and 2%) is reported.
    int64_t missing = source->lengthEstimate - run->history.filled;
    if (missing > run->rate && missing * 50 > source->lengthEstimate)
        hostWarning("%s ended after %.1f s of the %.1f s its header gives; the file may be cut short or damaged",
                    source->name, double(run->history.filled) / run->rate, double(source->lengthEstimate) / run->rate);
}

// Once a run, at its end: the count is only known then, and one line says it all.
static void warnOfReplacedSamples(Run* run)
{
    if (run->replacedReported || !run->historyOpen || run->history.replaced == 0) return;
    run->replacedReported = true;
    const char* name = run->config.fed ? "the sound fed in" : run->source.name;
    long long count = (long long)run->history.replaced;
    if (count == 1) hostWarning("%s: 1 sample was not a number or out of range and was replaced", name);
    else hostWarning("%s: %lld samples were not numbers or out of range and were replaced", name, count);
}

void runFinish(Run* run)
{
    if (!run) return;   // runOpen found no memory for it
    runSettlePictures(run);
    if (run->hostOpen) moduleHostStop(&run->host);
    warnOfReplacedSamples(run);
}

void runClose(Run* run)
{
    if (!run) return;
    runFinish(run);
    pictureOrderDestroy(run->pictures);
    if (run->hostOpen) moduleHostDestroy(&run->host);
    if (run->spectrumOpen) spectrumDestroy(&run->spectrum);
    if (run->historyOpen) sampleHistoryDestroy(&run->history);
    if (run->sourceOpen) audioSourceClose(&run->source);
    delete run;
}
