// The page's host: the functions the page's script calls. It keeps the native player's order
// through the same core (module host, frame driver, render loop): the module loaded once, then
// for each show initEntry, frames with channelCount and the spectrum, quitEntry; it mirrors the
// control window to the page and passes the listener's keys, clicks and drags into it.
#include <cmath>
#include <cstring>
#include <emscripten.h>

#include "audio_source.h"
#include "frame_driver.h"
#include "host_status.h"
#include "module_host.h"
#include "png_output.h"
#include "render_driver.h"
#include "vboard.h"
#include "w32sim.h"

// Where the page's files lie in its file system: the textures beside the module's file.
#define WEB_MODULE_PATH "/vorthane/" MODULE_FILE_NAME

enum WebSound { WEB_SOUND_SONG = 0, WEB_SOUND_DEMO = 1, WEB_SOUND_CAPTURE = 2 };
enum WebShowState { WEB_SHOW_RUNNING = 0, WEB_SHOW_QUIT_MESSAGE = 1, WEB_SHOW_SONG_END = 2, WEB_SHOW_FAILED = 3 };

struct WebHost {
    ModuleHost module;
    bool moduleOpen;
    bool showing;
    AudioSource source;            // song or demo; closed (read null) while capturing
    AudioWindow window;
    FrameDriver driver;
    int64_t nextFrame;             // the first frame not yet drawn
    uint32_t shownSwaps;           // the board's picture count when the page last took it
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

static int openModule()
{
    if (web.moduleOpen) return HOST_OK;
    int status = moduleHostCreate(&web.module, WEB_MODULE_PATH);
    if (status != HOST_OK) return status;
    web.moduleOpen = true;
    web.module.listener = followControlWindow;
    // The page has no retrace to wait for: the sound's clock decides which frame is due.
    vboardSetRealTime(0);
    return HOST_OK;
}

static void closeShowSound()
{
    audioWindowDestroy(&web.window);
    audioSourceClose(&web.source);
}

extern "C" {

// The module's own figures: its picture reaches the screen this long after renderEntry.
EMSCRIPTEN_KEEPALIVE int vorthaneLeadMillis()
{
    if (openModule() != HOST_OK) return 0;
    return web.module.module->latencyMillis + web.module.module->delayMillis;
}

// Starts a show: the sound opened (the page's song, the demo track, or an empty window that
// captured sound is appended to), the frame driver, then initEntry. A HostStatus.
EMSCRIPTEN_KEEPALIVE int vorthaneStart(int sound, const char* songName)
{
    if (web.showing) return HOST_USAGE;
    int status = openModule();
    if (status != HOST_OK) return status;
    web.source = AudioSource{};
    if (sound == WEB_SOUND_CAPTURE) status = audioWindowCreate(&web.window, 2);
    else if (sound == WEB_SOUND_SONG) status = frameSongOpen(songName ? songName : "the page's song", &web.source, &web.window);
    else status = frameSongOpen(nullptr, &web.source, &web.window);
    if (status != HOST_OK) return status;
    AudioSource* source = sound == WEB_SOUND_CAPTURE ? nullptr : &web.source;
    status = frameDriverCreate(&web.driver, &web.module, &web.window, WORK_RATE, source, nullptr);
    if (status == HOST_OK) {
        status = moduleHostStart(&web.module);
        if (status != HOST_OK) frameDriverDestroy(&web.driver);
    }
    if (status != HOST_OK) {
        closeShowSound();
        return status;
    }
    web.showing = true;
    web.nextFrame = 0;
    web.shownSwaps = web.driver.swaps;
    return HOST_OK;
}

// Draws every frame from the next one up to `due` (each one, so the module's state is that of
// the offline render). A WebShowState: running, or why the show is over.
EMSCRIPTEN_KEEPALIVE int vorthaneDrawTo(double due)
{
    if (!web.showing) return WEB_SHOW_FAILED;
    for (; double(web.nextFrame) <= due; web.nextFrame++) {
        if (web.driver.source) {
            bool songOver = false;
            if (frameDriverFill(&web.driver, web.nextFrame, &songOver) != HOST_OK) return WEB_SHOW_FAILED;
            if (songOver) return WEB_SHOW_SONG_END;
        }
        bool quit = false;
        frameDriverStep(&web.driver, web.nextFrame, &quit);
        if (quit) return WEB_SHOW_QUIT_MESSAGE;
    }
    return WEB_SHOW_RUNNING;
}

// Captured sound: the page writes up to `frames` interleaved stereo sample frames into the block
// it is given, then appends them.
EMSCRIPTEN_KEEPALIVE float* vorthaneCaptureBlock() { return web.captureBlock; }
EMSCRIPTEN_KEEPALIVE int vorthaneCaptureBlockFrames() { return int(sizeof web.captureBlock / sizeof(float) / 2); }

EMSCRIPTEN_KEEPALIVE void vorthaneCaptureAppend(int frames)
{
    if (web.showing && !web.driver.source) audioWindowAppend(&web.window, web.captureBlock, frames);
}

// Capturing, the newest frame whose analysis window is complete is the one due.
EMSCRIPTEN_KEEPALIVE double vorthaneCaptureDue()
{
    int64_t complete = web.window.filled - SPECTRUM_WINDOW / 2;
    return complete < 0 ? -1.0 : double(complete * FRAME_RATE / WORK_RATE);
}

// Ends the show: quitEntry while the display and the sound are still there, then the rest.
// Returns quitEntry's result.
EMSCRIPTEN_KEEPALIVE int vorthaneStop()
{
    if (!web.showing) return web.module.quitResult;
    web.showing = false;
    moduleHostStop(&web.module);
    frameDriverDestroy(&web.driver);
    closeShowSound();
    return web.module.quitResult;
}

// The board's last picture widened to 8-bit RGBA exactly as the PNG output widens it.
EMSCRIPTEN_KEEPALIVE const uint8_t* vorthanePicture()
{
    static uint8_t rgb[VBOARD_WIDTH * VBOARD_HEIGHT * 3];
    rgb565ToRgb888(web.driver.pixels, VBOARD_WIDTH * VBOARD_HEIGHT, rgb);
    for (int i = 0; i < VBOARD_WIDTH * VBOARD_HEIGHT; i++) {
        memcpy(web.rgba + 4 * i, rgb + 3 * i, 3);
        web.rgba[4 * i + 3] = 255;
    }
    return web.rgba;
}

// The same, only when the board showed a picture since the page last asked; null otherwise.
EMSCRIPTEN_KEEPALIVE const uint8_t* vorthaneNewPicture()
{
    if (web.driver.swaps == web.shownSwaps) return nullptr;
    web.shownSwaps = web.driver.swaps;
    return vorthanePicture();
}

// The listener's input in the control window, as the desktop delivers it.
EMSCRIPTEN_KEEPALIVE int vorthaneControlKey(int down, int virtualKey, int altHeld)
{
    HWND window = web.module.controlWindow;
    if (!window) return 0;
    return down ? w32simKeyDown(window, UINT(virtualKey), altHeld) : w32simKeyUp(window, UINT(virtualKey), altHeld);
}

EMSCRIPTEN_KEEPALIVE int vorthaneControlClick(int x, int y)
{
    return web.module.controlWindow ? w32simLeftClick(web.module.controlWindow, x, y) : 0;
}

EMSCRIPTEN_KEEPALIVE int vorthaneControlMove(int x, int y)
{
    return web.module.controlWindow ? w32simUserMove(web.module.controlWindow, x, y) : 0;
}

EMSCRIPTEN_KEEPALIVE int vorthaneControlClose()
{
    return web.module.controlWindow ? w32simUserClose(web.module.controlWindow) : 0;
}

// What the last show did, for the page's status line and its tests.
EMSCRIPTEN_KEEPALIVE double vorthaneFramesDrawn() { return double(web.driver.framesDrawn); }
EMSCRIPTEN_KEEPALIVE int vorthaneInitResult() { return web.module.initResult; }
EMSCRIPTEN_KEEPALIVE int vorthaneQuitResult() { return web.module.quitResult; }
EMSCRIPTEN_KEEPALIVE int vorthaneHostKeyReleases() { return web.module.hostKeyReleases; }
EMSCRIPTEN_KEEPALIVE int vorthaneShowing() { return web.showing; }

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
        source.read(&source, samples + 2 * filled, int(length - filled < 65536 ? length - filled : 65536), &got);
        if (got == 0) break;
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

struct SnapshotSink {
    int64_t frame;
    bool taken;
};

static int takeSnapshot(void* user, int64_t frame, const uint16_t* pixels)
{
    SnapshotSink* sink = static_cast<SnapshotSink*>(user);
    if (frame == sink->frame) sink->taken = true;
    return HOST_OK;
}

// `vorthane snapshot --at SECONDS` of the demo track: frames 0 to floor(SECONDS * 60) drawn
// offline and silently, the last one left as the picture. A HostStatus.
EMSCRIPTEN_KEEPALIVE int vorthaneSnapshot(double seconds)
{
    if (web.showing) return HOST_USAGE;
    int status = openModule();
    if (status != HOST_OK) return status;
    SnapshotSink sink{int64_t(floor(seconds * FRAME_RATE + 1e-9)), false};
    status = frameSongOpen(nullptr, &web.source, &web.window);
    if (status != HOST_OK) return status;
    status = frameDriverCreate(&web.driver, &web.module, &web.window, web.source.rate, &web.source, nullptr);
    if (status == HOST_OK) {
        status = moduleHostStart(&web.module);
        if (status == HOST_OK) {
            RenderRequest request{sink.frame, 1, true};
            RenderSink renderSink{&sink, takeSnapshot, nullptr};
            RenderReport report{};
            status = renderFrames(&web.driver, &request, &renderSink, &report);
            moduleHostStop(&web.module);
            if (status == HOST_OK && !sink.taken) {
                hostError("--at %.3f s is past the end of the demo track, or the module ended the show first", seconds);
                status = HOST_USAGE;
            }
        }
        // The driver's last picture stays for vorthanePicture.
        frameDriverDestroy(&web.driver);
    }
    closeShowSound();
    return status;
}

}  // extern "C"
