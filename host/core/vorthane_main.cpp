// The program's sequence: options, then per command the stages in order (sound in, output,
// module, frames), each returning its status; the first failure ends the run with its code.
#include "vorthane_main.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "audio_source.h"
#include "frame_driver.h"
#include "host_status.h"
#include "input_script.h"
#include "live_play.h"
#include "module_host.h"
#include "options.h"
#include "png_output.h"
#include "render_driver.h"
#include "vboard.h"
#include "video_encode.h"

struct OutputSink {
    const char* path;
    bool imageSequence;
    bool snapshot;
    int64_t snapshotFrame;
    bool snapshotWritten;
    VideoEncoder* encoder;
};

static int sinkPicture(void* user, int64_t frame, const uint16_t* pixels)
{
    OutputSink* sink = static_cast<OutputSink*>(user);
    if (sink->encoder) return videoEncodeFrame(sink->encoder, pixels);
    if (sink->snapshot) {
        if (frame != sink->snapshotFrame) return HOST_OK;
        int status = pngWriteFrame(sink->path, pixels);
        sink->snapshotWritten = status == HOST_OK;
        return status;
    }
    char name[4200];
    pngPatternName(sink->path, frame, name, sizeof name);
    return pngWriteFrame(name, pixels);
}

static int sinkSound(void* user, const float* samples, int count)
{
    OutputSink* sink = static_cast<OutputSink*>(user);
    return sink->encoder ? videoEncodeAudio(sink->encoder, samples, count) : HOST_OK;
}

// Tries a file beside the output, so a folder that cannot be written is found before the run.
static int checkWritable(const char* path)
{
    char probe[4200];
    snprintf(probe, sizeof probe, "%s.part%d", path, int(getpid()));
    int fd = open(probe, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) {
        hostError("cannot write '%s': %s", path, strerror(errno));
        return HOST_NO_OUTPUT;
    }
    close(fd);
    unlink(probe);
    return HOST_OK;
}

static void printSummary(const ModuleHost* host, const RenderReport* report, const FrameDriver* driver, bool stats)
{
    static const char* endNames[] = {"song-end", "frame-limit", "quit-message"};
    printf("frames_drawn=%lld\n", (long long)report->framesDrawn);
    printf("frames_written=%lld\n", (long long)report->framesOut);
    printf("ended=%s\n", endNames[report->end]);
    printf("end_frame=%lld\n", (long long)report->endFrame);
    if (report->end == RENDER_QUIT_MESSAGE) printf("quit_frame=%lld\n", (long long)report->endFrame);
    printf("init_result=%d\n", host->initResult);
    printf("quit_result=%d\n", host->quitResult);
    printf("host_key_releases=%d\n", host->hostKeyReleases);
    if (stats) {
        double song = double(report->framesDrawn) / FRAME_RATE;
        printf("stage_decode_seconds=%.4f\n", driver->seconds[STAGE_DECODE]);
        printf("stage_spectrum_seconds=%.4f\n", driver->seconds[STAGE_SPECTRUM]);
        printf("stage_module_seconds=%.4f\n", driver->seconds[STAGE_MODULE]);
        printf("stage_output_seconds=%.4f\n", driver->seconds[STAGE_OUTPUT]);
        printf("wall_seconds=%.4f\n", report->wallSeconds);
        printf("realtime_factor=%.2f\n", report->wallSeconds > 0 ? song / report->wallSeconds : 0.0);
    }
    fflush(stdout);
}

static int openModule(const Options* options, ModuleHost* host)
{
    char path[4096];
    if (options->modulePath) snprintf(path, sizeof path, "%s", options->modulePath);
    else moduleDefaultPath(path, sizeof path);
    return moduleHostCreate(host, path);
}

// render and snapshot: sound in, output, module, frames, then the output completed.
int vorthaneRunOffline(const Options* options, InputScript* script, RunStats* stats)
{
    OutputSink sink{};
    sink.path = options->output;
    RenderRequest request{};
    request.quiet = options->quiet;
    char error[600];
    if (options->command == COMMAND_SNAPSHOT) {
        sink.snapshot = true;
        sink.snapshotFrame = int64_t(floor(options->at * FRAME_RATE + 1e-9));
        request.firstFrame = sink.snapshotFrame;
        request.frameCount = 1;
        request.quiet = true;
        if (pngPatternKind(options->output, error, sizeof error) != 0) {
            hostError("snapshot writes one PNG: give -o FILE.png without %%d");
            return HOST_USAGE;
        }
    } else {
        int kind = pngPatternKind(options->output, error, sizeof error);
        if (kind < 0) {
            hostError("%s", error);
            return HOST_USAGE;
        }
        sink.imageSequence = kind == 1;
        size_t length = strlen(options->output);
        if (!sink.imageSequence && length > 4 && strcasecmp(options->output + length - 4, ".png") == 0) {
            hostError("render writes a video or an image sequence: give -o %.*s%%05d.png for images", int(length - 4),
                      options->output);
            return HOST_USAGE;
        }
        request.firstFrame = llround(options->start * FRAME_RATE);
        request.frameCount = -1;
        if (options->duration >= 0) request.frameCount = llround(options->duration * FRAME_RATE);
        if (options->frames >= 0 && (request.frameCount < 0 || options->frames < request.frameCount))
            request.frameCount = options->frames;
    }

    AudioSource source{};
    AudioWindow window{};
    int status = frameSongOpen(options->song, &source, &window);
    if (status != HOST_OK) return status;

    // A start past the song's known length is refused before a frame is drawn; the length is
    // an estimate for decoded songs, so only a clear miss is refused here (the run checks again).
    if (status == HOST_OK && source.lengthEstimate > 0 &&
        frameInstant(request.firstFrame, source.rate) > source.lengthEstimate + source.rate / 10) {
        hostError("%s %.3f s is past the end of %s (%.3f s)", sink.snapshot ? "--at" : "--start",
                  double(request.firstFrame) / FRAME_RATE, source.name, double(source.lengthEstimate) / source.rate);
        status = HOST_USAGE;
    }
    if (status == HOST_OK && !sink.imageSequence && !sink.snapshot) {
        EncodeSettings settings{options->output, source.channelCount, source.rate, options->preset, options->crf, options->threads};
        status = videoEncodeCreate(&sink.encoder, &settings);
    } else if (status == HOST_OK && sink.snapshot) {
        status = checkWritable(options->output);
    } else if (status == HOST_OK) {
        char first[4200];
        pngPatternName(options->output, request.firstFrame, first, sizeof first);
        status = checkWritable(first);
    }

    ModuleHost host{};
    bool hostOpen = false;
    if (status == HOST_OK) {
        status = openModule(options, &host);
        hostOpen = status == HOST_OK;
    }
    FrameDriver* driver = new FrameDriver;
    bool driverOpen = false;
    RenderReport report{};
    if (status == HOST_OK) {
        vboardSetRealTime(0);   // offline: the board paces nothing, frames come as fast as they are made
        status = frameDriverCreate(driver, &host, &window, source.rate, &source, script);
        driverOpen = status == HOST_OK;
    }
    if (status == HOST_OK) status = moduleHostStart(&host);
    if (status == HOST_OK) {
        RenderSink renderSink{&sink, sinkPicture, sinkSound};
        status = renderFrames(driver, &request, &renderSink, &report);
        moduleHostStop(&host);
    }
    if (status == HOST_OK && report.framesOut == 0) {
        if (report.end == RENDER_QUIT_MESSAGE) {
            hostError("the module ended the visualization at frame %lld, before frame %lld; nothing written",
                      (long long)report.endFrame, (long long)request.firstFrame);
            status = HOST_MODULE;
        } else {
            hostError("%s %.3f s is past the end of %s (%.3f s)", sink.snapshot ? "--at" : "--start",
                      double(request.firstFrame) / FRAME_RATE, source.name, double(window.filled) / source.rate);
            status = HOST_USAGE;
        }
    }
    if (status == HOST_OK && sink.encoder) {
        // The encoder may still hold frames (x264's look-ahead, the encoder thread's queue):
        // finishing them is part of the output stage and of the run's time.
        double finishStart = hostSeconds();
        status = videoEncodeFinish(sink.encoder);
        double finishing = hostSeconds() - finishStart;
        driver->seconds[STAGE_OUTPUT] += finishing;
        report.wallSeconds += finishing;
    }
    if (status == HOST_OK && !options->quiet) printSummary(&host, &report, driver, options->stats);
    if (stats) {
        stats->framesDrawn = report.framesDrawn;
        stats->framesWritten = report.framesOut;
        for (int stage = 0; stage < DRIVE_STAGES; stage++) stats->stageSeconds[stage] = driver->seconds[stage];
        stats->wallSeconds = report.wallSeconds;
    }

    videoEncodeDestroy(sink.encoder);
    if (driverOpen) frameDriverDestroy(driver);
    delete driver;
    if (hostOpen) moduleHostDestroy(&host);
    audioWindowDestroy(&window);
    audioSourceClose(&source);
    return status;
}

static int runAbout(const Options* options)
{
    ModuleHost host{};
    int status = openModule(options, &host);
    if (status != HOST_OK) return status;
    int result = 0;
    status = moduleHostAbout(&host, &result);
    printf("about_result=%d\n", result);
    fflush(stdout);
    moduleHostDestroy(&host);
    return status;
}

static int runPlay(const Options* options, InputScript* script)
{
    if (options->listDevices) return liveListDevices();
    ModuleHost host{};
    int status = openModule(options, &host);
    if (status != HOST_OK) return status;
    status = livePlay(options, &host, script);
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
        script = new InputScript;
        char error[600];
        status = inputScriptParse(script, options.script, error, sizeof error);
        if (status != HOST_OK) {
            hostError("%s", error);
            delete script;
            return status;
        }
    }
    hostWatchInterrupts(true);
    switch (options.command) {
    case COMMAND_HELP: optionsHelp(options.helpFor, stdout); break;
    case COMMAND_VERSION: printf("%s\n", VORTHANE_VERSION_TEXT); break;
    case COMMAND_ABOUT: status = runAbout(&options); break;
    case COMMAND_RENDER:
    case COMMAND_SNAPSHOT: status = vorthaneRunOffline(&options, script, nullptr); break;
    case COMMAND_PLAY: status = runPlay(&options, script); break;
    case COMMAND_NONE: status = HOST_USAGE; break;
    }
    hostWatchInterrupts(false);
    delete script;
    fflush(stdout);
    return status;
}
