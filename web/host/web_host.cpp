// The page's host: the functions the page's script calls. Each show is one run of the player's
// own core (the module's header fetched, initEntry, frames with channelCount and the spectrum,
// quitEntry), started again at the next start; the page supplies the clock, the sound and the
// listener's input, and mirrors the control window.
#include <cstdlib>
#include <cstring>
#include <emscripten.h>

#include "audio_source.h"
#include "host_status.h"
#include "live_clock.h"
#include "module_host.h"
#include "page_pictures.h"
#include "page_song.h"
#include "png_output.h"
#include "rates.h"
#include "run.h"
#include "spectrum.h"
#include "vboard.h"
#include "w32sim.h"

enum WebSound { WEB_SOUND_SONG = 0, WEB_SOUND_DEMO = 1, WEB_SOUND_CAPTURE = 2 };

// What the last show did, kept when its run is closed: for the page's status line and its tests.
struct WebShowReport {
    int initResult;
    int quitResult;
    int hostKeyReleases;
    int64_t framesDrawn;
    RunEnd end;
};

struct WebHost {
    Run* run;                      // the show, or null
    int64_t shownFrames;           // run->framesDrawn when the page last took the picture
    double leadSeconds;            // the show's module's lead, taken at its start
    WebShowReport report;
    uint16_t picture[VBOARD_WIDTH * VBOARD_HEIGHT];   // the last picture taken from a run
    uint8_t rgba[VBOARD_WIDTH * VBOARD_HEIGHT * 4];
    float captureBlock[16384 * WORK_CHANNELS_MAX];
};

static WebHost web;

// The control window's life, as the page shows it: created (1), moved (2), destroyed (3), with
// its outer rectangle and title.
EM_JS(void, pageControlWindow, (int event, int left, int top, int right, int bottom, const char* title), {
    if (Module["onControlWindow"])
        Module["onControlWindow"](event, left, top, right, bottom, title ? UTF8ToString(title) : "");
});

static void followControlWindow(void* user, HWND window, int event)
{
    W32simWindowInfo info{};
    if (event != W32SIM_WINDOW_DESTROYED && !w32simGetWindowInfo(window, &info)) return;
    pageControlWindow(event, info.rect.left, info.rect.top, info.rect.right, info.rect.bottom, info.title);
}

// The core's lines, each handed to the page's script as it is made (Module.onReport): the page
// shows errors and warnings in its status area, where a listener looks, not in the console.
EM_JS(void, pageReport, (int kind, const char* line), { Module["onReport"](kind, UTF8ToString(line)); });

static void reportToPage(HostReportKind kind, const char* line, void* user)
{
    pageReport(int(kind), line);
}

static void takePicture(const Run* run)
{
    memcpy(web.picture, run->picture, sizeof web.picture);
    web.shownFrames = run->framesDrawn;
}

// quitEntry (when the module started) and everything freed; what the show did is kept. A song
// that ended early is warned of as the native player warns of it.
static void closeShow()
{
    Run* run = web.run;
    if (!run) return;
    web.run = nullptr;
    runFinish(run);
    runWarnIfSongCutShort(run);
    web.report = WebShowReport{run->host.initResult, run->host.quitResult, run->host.hostKeyReleases, run->framesDrawn, run->end};
    runClose(run);
}

static int openShow(const RunConfig* config)
{
    if (web.run) closeShow();
    web.report = WebShowReport{};
    int status = runOpen(&web.run, config);
    if (status == HOST_OK) status = runStart(web.run);
    if (status != HOST_OK) closeShow();
    web.shownFrames = 0;
    return status;
}

extern "C" {

// From now on the core reports to the page (its onReport); called once, before any show. A
// program the page's script did not start (the spectrum test under node) keeps standard error.
EMSCRIPTEN_KEEPALIVE void vorthaneReportToPage() { hostSetReporter(reportToPage, nullptr); }

// Starts a show: the page's song (decoded by the page, see page_song.cpp), the demo track, or
// captured sound that the page feeds as it arrives. A HostStatus.
EMSCRIPTEN_KEEPALIVE int vorthaneStart(int sound, const char* songName)
{
    AudioSource song{};
    int status = sound == WEB_SOUND_CAPTURE ? HOST_OK
                 : sound == WEB_SOUND_SONG  ? pageSongOpen(&song, songName ? songName : "the page's song")
                                            : demoTrackOpen(&song);
    if (status != HOST_OK) return status;
    RunConfig config{};
    config.fed = sound == WEB_SOUND_CAPTURE;
    config.source = config.fed ? nullptr : &song;
    config.fedRate = WORK_RATE;
    config.fedChannels = 2;
    config.modulePath = pagePicturesModulePath();   // the listener's pictures, if any
    config.frameLimit = -1;
    config.realTime = false;   // the page's sound clock decides which frame is due
    config.listener = followControlWindow;
    status = openShow(&config);
    if (status == HOST_OK) web.leadSeconds = liveLeadSeconds(web.run->host.module, 0);
    return status;
}

// The module's lead (its latency and delay, as the native live player takes it), in seconds:
// the page's clock puts frame n on screen when the sound at n/60 - lead is heard.
EMSCRIPTEN_KEEPALIVE double vorthaneLeadSeconds() { return web.run ? web.leadSeconds : 0.0; }

// The sample frames of the song the next frame needs in hand (its span and the second half of
// its analysis window): a song the page streams is drawn only as far as its samples have come.
EMSCRIPTEN_KEEPALIVE double vorthaneSoundWanted()
{
    return web.run ? double(runSoundNeeded(web.run, web.run->next)) : 0.0;
}

// Draws every frame from the next one up to `due` (each one, so the module's state is that of
// the offline render). Returns how the run stands (a RunEnd: 0 while it goes on), or -1 when
// the show failed.
EMSCRIPTEN_KEEPALIVE int vorthaneDrawTo(double due)
{
    Run* run = web.run;
    if (!run) return -1;
    int status = HOST_OK;
    while (status == HOST_OK && runGoing(run) && double(run->next) <= due) {
        RunFrame frame;
        status = runStepFrame(run, &frame);
    }
    return status == HOST_OK ? int(run->end) : -1;
}

// The frame the next step draws.
EMSCRIPTEN_KEEPALIVE double vorthaneNextFrame() { return web.run ? double(web.run->next) : 0.0; }

EMSCRIPTEN_KEEPALIVE const char* vorthaneEndName(int end) { return runEndName(RunEnd(end)); }

// Captured sound: the page writes up to vorthaneCaptureBlockFrames interleaved stereo sample
// frames into the block, then appends them.
EMSCRIPTEN_KEEPALIVE float* vorthaneCaptureBlock() { return web.captureBlock; }
EMSCRIPTEN_KEEPALIVE int vorthaneCaptureBlockFrames() { return int(sizeof web.captureBlock / sizeof(float) / 2); }

EMSCRIPTEN_KEEPALIVE void vorthaneCaptureAppend(int frames)
{
    if (web.run && web.run->config.fed) runFeed(web.run, web.captureBlock, frames);
}

// Capturing, the newest frame whose analysis window is complete is the one due.
EMSCRIPTEN_KEEPALIVE double vorthaneCaptureDue()
{
    return web.run ? double(liveFrameDueFed(web.run->history.filled, web.run->rate)) : -1.0;
}

// Ends the show from the page (its stop button, Escape) or after the run ended by itself:
// quitEntry while the picture and the sound are still there. Returns how it ended.
EMSCRIPTEN_KEEPALIVE int vorthaneStop()
{
    if (web.run) runStop(web.run, RUN_USER_STOP);
    closeShow();
    return int(web.report.end);
}

// The board's last picture widened to 8-bit RGBA exactly as the PNG output widens it.
EMSCRIPTEN_KEEPALIVE const uint8_t* vorthanePicture()
{
    static uint8_t rgb[VBOARD_WIDTH * VBOARD_HEIGHT * 3];
    rgb565ToRgb888(web.picture, VBOARD_WIDTH * VBOARD_HEIGHT, rgb);
    for (int i = 0; i < VBOARD_WIDTH * VBOARD_HEIGHT; i++) {
        memcpy(web.rgba + 4 * i, rgb + 3 * i, 3);
        web.rgba[4 * i + 3] = 255;
    }
    return web.rgba;
}

// The same, only when the show drew a frame since the page last asked; null otherwise.
EMSCRIPTEN_KEEPALIVE const uint8_t* vorthaneNewPicture()
{
    if (!web.run || web.run->framesDrawn == web.shownFrames) return nullptr;
    takePicture(web.run);
    return vorthanePicture();
}

// The listener's input in the control window, as the desktop delivers it.
static HWND controlWindow()
{
    return web.run ? web.run->host.controlWindow : nullptr;
}

EMSCRIPTEN_KEEPALIVE int vorthaneControlKey(int down, int virtualKey, int altHeld)
{
    HWND window = controlWindow();
    if (!window) return 0;
    return down ? w32simKeyDown(window, UINT(virtualKey), altHeld) : w32simKeyUp(window, UINT(virtualKey), altHeld);
}

EMSCRIPTEN_KEEPALIVE int vorthaneControlClick(int x, int y)
{
    return controlWindow() ? w32simLeftClick(controlWindow(), x, y) : 0;
}

EMSCRIPTEN_KEEPALIVE int vorthaneControlMove(int x, int y)
{
    return controlWindow() ? w32simUserMove(controlWindow(), x, y) : 0;
}

EMSCRIPTEN_KEEPALIVE int vorthaneControlClose()
{
    return controlWindow() ? w32simUserClose(controlWindow()) : 0;
}

// What the show running, or else the last one, did.
EMSCRIPTEN_KEEPALIVE double vorthaneFramesDrawn() { return double(web.run ? web.run->framesDrawn : web.report.framesDrawn); }
EMSCRIPTEN_KEEPALIVE int vorthaneInitResult() { return web.run ? web.run->host.initResult : web.report.initResult; }
EMSCRIPTEN_KEEPALIVE int vorthaneQuitResult() { return web.report.quitResult; }
EMSCRIPTEN_KEEPALIVE int vorthaneHostKeyReleases() { return web.run ? web.run->host.hostKeyReleases : web.report.hostKeyReleases; }

// The demo track's sound for the page to play: interleaved stereo, DEMO_TRACK_SECONDS long,
// made by the same synthesizer the show's frames analyse. The page frees it.
EMSCRIPTEN_KEEPALIVE float* vorthaneDemoSound(int* frames)
{
    AudioSource source{};
    *frames = 0;
    if (demoTrackOpen(&source) != HOST_OK) return nullptr;
    int64_t length = source.lengthEstimate;
    float* samples = static_cast<float*>(malloc(sizeof(float) * 2 * size_t(length)));
    int64_t filled = 0;
    while (samples && filled < length) {
        int got = 0;
        int want = int(length - filled < SOURCE_READ_FRAMES ? length - filled : SOURCE_READ_FRAMES);
        if (source.read(&source, samples + 2 * filled, want, &got) != HOST_OK || got == 0) break;
        filled += got;
    }
    audioSourceClose(&source);
    *frames = int(filled);
    return samples;
}

// One channel's spectrum as a show computes it (SPECTRUM_WINDOW samples in, SPECTRUM_BINS bytes
// out), for the page's tests against the native player's bytes. A HostStatus.
EMSCRIPTEN_KEEPALIVE int vorthaneSpectrum(const float* samples, uint8_t* bins)
{
    static SpectrumStage stage;
    static bool planned = false;
    if (!planned && spectrumCreate(&stage) != HOST_OK) return HOST_BAD_INPUT;
    planned = true;
    spectrumAnalyse(&stage, samples, bins);
    return HOST_OK;
}

// `vorthane snapshot --at SECONDS` of the demo track: frames 0 to floor(SECONDS * 60) drawn
// offline and silently; the last one is left as the picture. A HostStatus.
EMSCRIPTEN_KEEPALIVE int vorthaneSnapshot(double seconds)
{
    int64_t snapshotFrame = runFrameAt(seconds);
    AudioSource demo;
    int status = demoTrackOpen(&demo);
    if (status != HOST_OK) return status;
    RunConfig config{};
    config.source = &demo;
    config.modulePath = pagePicturesModulePath();   // the listener's pictures, if any
    config.frameLimit = snapshotFrame + 1;
    config.listener = followControlWindow;
    status = openShow(&config);
    while (status == HOST_OK && runGoing(web.run)) {
        RunFrame frame;
        status = runStepFrame(web.run, &frame);
    }
    bool drawn = status == HOST_OK && web.run->framesDrawn == snapshotFrame + 1;
    if (drawn) takePicture(web.run);
    closeShow();
    if (status == HOST_OK && !drawn) {
        hostError("--at %.3f s is past the end of the demo track, or the module ended the show first", seconds);
        status = HOST_USAGE;
    }
    return status;
}

}  // extern "C"
