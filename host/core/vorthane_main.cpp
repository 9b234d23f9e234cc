// The program's sequence: options, then per command its stages in order (the output's name,
// the run, the output, the frames, the summary), each returning its status; the first failure
// ends the command with its code.
#include "vorthane_main.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "batch_plan.h"
#include "host_status.h"
#include "input_script.h"
#include "joined_source.h"
#include "offline_render.h"
#include "options.h"
#include "output_sink.h"
#include "platform.h"
#include "rates.h"
#include "run_summary.h"
#include "song_source.h"

struct OfflinePlan {
    std::string path;          // the output's file, its name's "{{" and "}}" made braces
    OutputRequest output;
    RenderRequest render;
    int64_t frameLimit;
    bool live;                 // the user ends the run, as its natural end: the sound arrives as
                               // it is played (a recording), --loop repeats the songs for ever,
                               // or the output is a stream, which has no partial file to keep
    std::vector<std::string> joined;   // --join: every song, in order
    SongChapters chapters;     // --join: a chapter a song, as the joined sound has them
    SongChapters videoChapters;   // the same on the video's clock, as the encoder reads them:
                                  // expected at its header, as they were at its finish
};

// Where --loop may send a list that never ends: a stream (standard output, a pipe, a network
// address) or a FIFO, never a file, which would grow until the disk is full.
static bool outputIsLiveTarget(const char* path)
{
    struct stat file;
    if (strcmp(path, "-") == 0 || strncmp(path, "pipe:", 5) == 0 || strstr(path, "://")) return true;
    return stat(path, &file) == 0 && !S_ISREG(file.st_mode) && !S_ISDIR(file.st_mode);
}

// --join's songs: every song, folder and playlist given, in order; HOST_BAD_INPUT (one line)
// for a playlist's entry that is missing, before anything is opened.
static int planJoin(const Options* options, OfflinePlan* plan)
{
    if (nameTemplateHasFields(options->output)) {
        hostError("--join writes one video of every song; give -o a plain name, not the template '%s'", options->output);
        return HOST_USAGE;
    }
    if (options->loop && !outputIsLiveTarget(plan->path.c_str())) {
        hostError("--loop repeats the songs until stopped, for a stream (standard output, a FIFO, a network address); "
                  "'%s' is a file, which would grow without end: drop --loop", plan->path.c_str());
        return HOST_USAGE;
    }
    if (options->songs.empty()) {
        hostError("--join needs the songs to join: files, folders or playlists");
        return HOST_USAGE;
    }
    std::vector<BatchSong> songs;
    int status = batchListSongs(options->songs, &songs);
    if (status != HOST_OK) return status;
    for (const BatchSong& song : songs) {
        if (!song.problem.empty()) {
            hostError("cannot join '%s': %s", song.path.c_str(), song.problem.c_str());
            return HOST_BAD_INPUT;
        }
        plan->joined.push_back(song.path);
    }
    return HOST_OK;
}

// A video's target and its live settings (output_sink.h: outputPlanVideo); the stream's own
// options refused for what they cannot shape.
static int planVideoTarget(const Options* options, OutputRequest* output)
{
    const char* streamOption = options->format ? "--format" : options->keyframeSeconds > 0 ? "--keyframe-seconds" : nullptr;
    if (output->kind != OUTPUT_VIDEO) {
        if (!streamOption) return HOST_OK;
        hostError("%s shapes a video; an image sequence is PNG files", streamOption);
        return HOST_USAGE;
    }
    output->format = options->format;
    output->keyframeSeconds = options->keyframeSeconds;
    output->reconnectLimit = options->reconnectLimit;
    output->liveSource = options->capture || outputSourceIsLive(options->song);
    int status = outputPlanVideo(output);
    if (status == HOST_OK && options->keyframeSeconds > 0 && output->target == ENCODE_FILE) {
        hostError("--keyframe-seconds spaces a live stream's keyframes; a video file keeps one every half second");
        return HOST_USAGE;
    }
    return status;
}

// What the command asks of the output and the frames, from the options alone.
static int planOffline(const Options* options, OfflinePlan* plan)
{
    *plan = OfflinePlan{};
    plan->path = nameTemplateLiteral(options->output);
    OutputRequest* output = &plan->output;
    output->path = plan->path.c_str();
    output->overwrite = options->overwrite;
    output->preset = options->preset;
    output->crf = options->crf;
    output->threads = options->threads;
    output->video = &options->video;
    output->pngLevel = options->pngLevel;
    output->expectedFrames = -1;
    RenderRequest* render = &plan->render;
    render->quiet = options->quiet;
    FrameRange range = optionsFrameRange(options);
    render->firstFrame = range.first;
    render->frameCount = range.count;
    plan->frameLimit = range.end;
    if (options->command == COMMAND_SNAPSHOT) {
        output->kind = OUTPUT_SNAPSHOT;
        render->progressOnStderr = true;   // stdout is the summary's alone
        // One picture, read at once: drawing ahead on workers would only add their start-up.
        render->boardWorkers = -1;
        int status = outputCheckSnapshotName(output->path);
        if (status != HOST_OK) return status;
    } else {
        int status = outputKindForRender(output->path, &output->kind);
        if (status != HOST_OK) return status;
        if (output->kind != OUTPUT_VIDEO && options->videoOption) {
            hostError("%s shapes a video; an image sequence holds the board's own 640x480 pictures", options->videoOption);
            return HOST_USAGE;
        }
        status = outputCheckVideoLayout(&options->video);
        if (status != HOST_OK) return status;
        render->boardWorkers = renderBoardWorkers(options->threads);
    }
    output->snapshotFrame = render->firstFrame;
    render->untilSilence = options->untilSilence;
    render->liveSource = options->capture || (songSourceIsLive(options->song) && !options->join);
    plan->live = render->liveSource || options->loop || outputIsLiveTarget(plan->path.c_str());
    if (options->join) {
        int status = planJoin(options, plan);
        if (status != HOST_OK) return status;
        if (!options->loop) output->chapters = &plan->videoChapters;
    }
    int status = outputCheckNotSong(output->path, options->song, render->firstFrame);
    if (status == HOST_OK) status = outputCheckFree(output->path, output->kind, options->overwrite);
    if (status == HOST_OK) status = planVideoTarget(options, output);
    return status;
}

static const char* startOption(const Options* options)
{
    return options->command == COMMAND_SNAPSHOT ? "--at" : "--start";
}

// A start past the song's known length is refused before a frame is drawn, not after the whole
// song has been run. Frame n is drawn while its instant is inside the song; the header's length
// may be off by the source's slack, so only a start past that is refused here (the end checks
// again).
static int checkStartInSong(const Options* options, const Run* run, const RenderRequest* render)
{
    const AudioSource* source = &run->source;
    if (source->lengthEstimate > 0 &&
        runFrameInstant(render->firstFrame, run->rate) >= source->lengthEstimate + source->lengthSlack) {
        hostError("%s %.3f s is past the end of %s (%.3f s)", startOption(options), double(render->firstFrame) / FRAME_RATE,
                  source->name, double(source->lengthEstimate) / source->rate);
        return HOST_USAGE;
    }
    return HOST_OK;
}

// What an offline run that wrote nothing, or stopped early, tells the user. A recording's image
// sequence stopped by the user is complete: that is how a recording ends.
static int reportOfflineEnd(const Options* options, const Run* run, const OutputSink* sink, const RenderRequest* render, bool live)
{
    if (run->end == RUN_INTERRUPTED && live && sink->kind == OUTPUT_IMAGE_SEQUENCE && sink->framesWritten > 0) {
        hostNote("stopped; the %lld frames recorded (from frame %lld) are kept", (long long)sink->framesWritten,
                 (long long)sink->firstWritten);
        return HOST_OK;
    }
    if (run->end == RUN_INTERRUPTED) {
        if (sink->kind == OUTPUT_IMAGE_SEQUENCE && sink->framesWritten > 0)
            hostError("interrupted at frame %lld; the %lld frames written (from frame %lld) are kept", (long long)run->endFrame,
                      (long long)sink->framesWritten, (long long)sink->firstWritten);
        else
            hostError("interrupted at frame %lld; nothing written", (long long)run->endFrame);
        return HOST_INTERRUPTED;
    }
    if (sink->framesWritten > 0) return HOST_OK;
    if (run->end == RUN_QUIT_MESSAGE) {
        hostError("the module ended the visualization at frame %lld, before frame %lld; nothing written",
                  (long long)run->endFrame, (long long)render->firstFrame);
        return HOST_MODULE;
    }
    hostError("%s %.3f s is past the end of %s (%.3f s)", startOption(options), double(render->firstFrame) / FRAME_RATE,
              run->source.name, double(run->history.filled) / run->rate);
    return HOST_USAGE;
}

// The output completed: the encoder may still hold frames (x264's look-ahead, the encoder
// threads' queue), and finishing them is part of the output stage and of the run's time. A
// joined video's chapters are those of the songs as far as the video goes.
static int finishOutput(OfflinePlan* plan, Run* run, OutputSink* sink, bool partial = false)
{
    double start = hostSeconds();
    if (plan->output.chapters)
        songChaptersSettle(&plan->chapters, runFrameInstant(plan->render.firstFrame, run->rate),
                           runFrameInstant(run->endFrame, run->rate), false, &plan->videoChapters);
    int status = partial ? outputSinkFinishPartial(sink) : outputSinkFinish(sink);
    // This render replaces what an interrupted one of the same output kept.
    if (status == HOST_OK && !partial) outputSinkRemovePartial(sink);
    run->seconds[RUN_STAGE_OUTPUT] += hostSeconds() - start;
    return status;
}

// A video stopped by Ctrl-C or SIGTERM with frames in it is kept, not thrown away.
static bool stoppedVideoKept(const Run* run, const OutputSink* sink)
{
    return run->end == RUN_INTERRUPTED && sink->kind == OUTPUT_VIDEO && sink->framesWritten > 0;
}

// A recording (a live source) ends when the user stops it: that is its natural end, so the
// video is finished under its own name and the run ends well (exit code 0). A song stopped
// before its end keeps the frames drawn, with their sound, as NAME.partial.EXT, which no later
// run takes for the finished video, and ends with 130.
static int finishStoppedVideo(OfflinePlan* plan, Run* run, OutputSink* sink, bool* keptPartial)
{
    double seconds = double(run->endFrame - plan->render.firstFrame) / FRAME_RATE;
    if (plan->live) {
        int status = finishOutput(plan, run, sink);
        if (status == HOST_OK && plan->output.target == ENCODE_FILE)
            hostNote("stopped; the %.1f s recorded are in '%s'", seconds, plan->output.path);
        else if (status == HOST_OK)
            hostNote("stopped; %.1f s were sent to '%s'", seconds, plan->output.path);
        return status;
    }
    int status = finishOutput(plan, run, sink, true);
    if (status != HOST_OK) return status;
    *keptPartial = true;
    std::string partial = outputPartialName(plan->output.path);
    hostError("interrupted at frame %lld; the %.1f s drawn are kept in '%s' (render again to make '%s')",
              (long long)run->endFrame, seconds, partial.c_str(), plan->output.path);
    return HOST_INTERRUPTED;
}

// render and snapshot: the output's name, the run, the output, the frames, the output completed.
int vorthaneRunOffline(const Options* options, InputScript* script, RunStats* stats)
{
    OfflinePlan plan;
    int status = planOffline(options, &plan);
    if (status != HOST_OK) return status;

    AudioSource song;
    // --threads 1: the song is read on the run thread too
    if (options->join) status = joinedSourceOpen(&song, plan.joined, options->loop, &plan.chapters);
    else if (options->capture) status = captureSourceOpen(&song, options->captureDevice, options->quiet);
    else status = songSourceOpen(&song, options->song, options->raw ? &options->rawFormat : nullptr, options->threads != 1);
    // The pictures once the song is known to play: a song that cannot is its one line alone.
    ModulePictures* pictures = nullptr;
    const char* modulePath = options->modulePath;
    if (status == HOST_OK) {
        status = modulePicturesStage(&pictures, options, options->song, &modulePath);
        if (status != HOST_OK) audioSourceClose(&song);
    }
    RunConfig config{};
    config.source = &song;
    config.modulePath = modulePath;
    config.script = script;
    config.frameLimit = plan.frameLimit;
    Run* run = nullptr;
    OutputSink* sink = nullptr;
    if (status == HOST_OK) status = runOpen(&run, &config);
    if (status == HOST_OK) status = checkStartInSong(options, run, &plan.render);
    if (status == HOST_OK) {
        int64_t end = renderExpectedEnd(run, &plan.render);
        plan.output.expectedFrames = end >= 0 ? std::max<int64_t>(0, end - plan.render.firstFrame) : -1;
        if (plan.output.chapters)
            songChaptersSettle(&plan.chapters, runFrameInstant(plan.render.firstFrame, run->rate),
                               end >= 0 ? runFrameInstant(end, run->rate) : -1, true, &plan.videoChapters);
    }
    if (status == HOST_OK) status = outputSinkCreate(&sink, &plan.output, run);
    if (status == HOST_OK) status = renderOffline(run, sink, &plan.render);
    runFinish(run);
    // An interrupted video keeps what was drawn: a recording whole, under its name; a song's as
    // its partial file.
    bool keptPartial = false;
    if (status == HOST_OK && stoppedVideoKept(run, sink)) {
        status = finishStoppedVideo(&plan, run, sink, &keptPartial);
    } else {
        if (status == HOST_OK) status = reportOfflineEnd(options, run, sink, &plan.render, plan.live);
        if (status == HOST_OK) status = finishOutput(&plan, run, sink);
    }
    if (status == HOST_OK) runWarnIfSongCutShort(run);
    double wall = run ? hostSeconds() - run->openedAt : 0;
    // Every way a run ends gets the same summary, an interrupted one too (after its line).
    bool interrupted = status == HOST_INTERRUPTED && run && run->end == RUN_INTERRUPTED && sink;
    if ((status == HOST_OK || interrupted) && !options->quiet) {
        RunSummary summary{};
        summary.verb = options->command == COMMAND_SNAPSHOT ? "ran" : "rendered";
        std::string partial = keptPartial ? outputPartialName(plan.output.path) : std::string();
        summary.output = keptPartial ? partial.c_str() : plan.output.path;
        // An interrupted snapshot leaves no file; an image sequence keeps its frames, a video
        // the frames drawn in its partial file.
        summary.framesWritten = interrupted && sink->kind == OUTPUT_SNAPSHOT ? 0 : sink->framesWritten;
        summary.wallSeconds = wall;
        summary.stats = options->stats;
        runPrintSummary(run, &summary);
    }
    if (stats && run) {
        stats->framesDrawn = run->framesDrawn;
        stats->framesWritten = sink ? sink->framesWritten : 0;
        for (int stage = 0; stage < RUN_STAGES; stage++) stats->stageSeconds[stage] = run->seconds[stage];
        stats->wallSeconds = wall;
    }
    outputSinkDestroy(sink);
    runClose(run);
    modulePicturesRemove(pictures);
    return status;
}

static int runAbout(const Options* options)
{
    char path[4096];
    if (options->modulePath) snprintf(path, sizeof path, "%s", options->modulePath);
    else moduleDefaultPath(path, sizeof path);
    ModuleHost host{};
    int status = moduleHostCreate(&host, path);
    int result = 0;
    if (status == HOST_OK) status = moduleHostAbout(&host, &result);
    if (status == HOST_OK) printf("about_result=%d\n", result);
    moduleHostDestroy(&host);
    return status;
}

int vorthaneMain(int argc, char** argv)
{
    Options options;
    int status = optionsParse(&options, argc, argv);
    if (status != HOST_OK) return status;
    InputScript* script = nullptr;
    if (options.script) {
        script = new (std::nothrow) InputScript;
        if (!script) {
            hostError("out of memory for the input script; close other programs and try again");
            return HOST_NO_MEMORY;
        }
        char error[600];
        status = inputScriptParse(script, options.script, error, sizeof error);
        if (status != HOST_OK) {
            hostError("%s", error);
            delete script;
            return status;
        }
    }
    hostWatchInterrupts(true);
    if (!batchChildWatchParent()) {
        hostError("the batch that started this render has ended; stopping");
        hostWatchInterrupts(false);
        delete script;
        return HOST_INTERRUPTED;
    }
    switch (options.command) {
    case COMMAND_HELP: optionsHelp(options.helpFor, stdout); break;
    case COMMAND_VERSION: printf("%s\n", vorthaneVersionText); break;
    case COMMAND_CONFIG: optionsPrintConfig(&options, stdout); break;
    case COMMAND_ABOUT: status = runAbout(&options); break;
    case COMMAND_RENDER:
        status = batchWanted(&options) && !options.join ? batchRender(&options) : vorthaneRunOffline(&options, script, nullptr);
        break;
    case COMMAND_SNAPSHOT: status = vorthaneRunOffline(&options, script, nullptr); break;
    case COMMAND_PLAY: status = options.listDevices ? liveListDevices() : livePlay(&options, script); break;
    case COMMAND_NONE: status = HOST_USAGE; break;
    }
    hostWatchInterrupts(false);
    delete script;
    fflush(stdout);
    return status;
}
