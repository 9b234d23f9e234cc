// The live stage through SDL2: the picture window, the sound device (playback or capture) whose
// clock decides which frame is due, and a real window standing for the module's control window.
#include "live_play.h"

#include <SDL2/SDL.h>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio_source.h"
#include "frame_driver.h"
#include "host_status.h"
#include "w32sim.h"

struct LiveState {
    SDL_Window* picture;
    SDL_Renderer* renderer;
    SDL_Texture* texture;
    SDL_Window* control;          // the mirror of the module's control window
    HWND controlHandle;
    RECT controlRect;             // the control window's outer rectangle when last seen
    bool controlSeen;
    bool fullscreen;
    bool userStop;                // the picture window was closed or Escape pressed
};

static UINT virtualKeyOf(SDL_Keycode key)
{
    if (key >= SDLK_a && key <= SDLK_z) return UINT('A' + (key - SDLK_a));
    if (key >= SDLK_0 && key <= SDLK_9) return UINT('0' + (key - SDLK_0));
    if (key >= SDLK_F1 && key <= SDLK_F12) return UINT(0x70 + (key - SDLK_F1));
    switch (key) {
    case SDLK_SPACE: return VK_SPACE;
    case SDLK_RETURN: return VK_RETURN;
    case SDLK_ESCAPE: return VK_ESCAPE;
    case SDLK_BACKSPACE: return 0x08;
    case SDLK_TAB: return 0x09;
    case SDLK_LEFT: return 0x25;
    case SDLK_UP: return 0x26;
    case SDLK_RIGHT: return 0x27;
    case SDLK_DOWN: return 0x28;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT: return 0x10;
    case SDLK_LCTRL:
    case SDLK_RCTRL: return 0x11;
    case SDLK_LALT:
    case SDLK_RALT: return VK_MENU;
    default: return 0;
    }
}

// The stand-in tells of the control window's life; the mirror follows it on the real desktop.
static void followControlWindow(void* user, HWND window, int event)
{
    LiveState* live = static_cast<LiveState*>(user);
    W32simWindowInfo info;
    if (event == W32SIM_WINDOW_CREATED && w32simGetWindowInfo(window, &info)) {
        int width = info.rect.right - info.rect.left, height = info.rect.bottom - info.rect.top;
        live->control = SDL_CreateWindow(info.title, info.rect.left, info.rect.top, width, height, SDL_WINDOW_SHOWN);
        live->controlHandle = window;
        live->controlRect = info.rect;
        live->controlSeen = true;
        // Without its window on the desktop the run cannot be ended by a key press there; the
        // picture window's Escape or close still ends it, so the show goes on.
        if (!live->control)
            hostWarning("the control window cannot be shown on the display (%s); close the picture window or press "
                        "Escape to end the play", SDL_GetError());
        if (live->control) {
            SDL_Surface* surface = SDL_GetWindowSurface(live->control);
            if (surface) {
                SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 32, 32, 48));
                SDL_UpdateWindowSurface(live->control);
            }
        }
    } else if (event == W32SIM_WINDOW_MOVED && live->control && w32simGetWindowInfo(window, &info)) {
        live->controlRect = info.rect;
        int x, y;
        SDL_GetWindowPosition(live->control, &x, &y);
        if (x != info.rect.left || y != info.rect.top) SDL_SetWindowPosition(live->control, info.rect.left, info.rect.top);
    } else if (event == W32SIM_WINDOW_DESTROYED) {
        if (live->control) SDL_DestroyWindow(live->control);
        live->control = nullptr;
        live->controlHandle = nullptr;
    }
}

static void handleEvents(LiveState* live)
{
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        Uint32 controlId = live->control ? SDL_GetWindowID(live->control) : 0;
        Uint32 pictureId = SDL_GetWindowID(live->picture);
        HWND control = live->controlHandle;
        switch (event.type) {
        case SDL_QUIT: live->userStop = true; break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            bool down = event.type == SDL_KEYDOWN;
            if (controlId && event.key.windowID == controlId && control) {
                UINT key = virtualKeyOf(event.key.keysym.sym);
                BOOL alt = (event.key.keysym.mod & KMOD_ALT) != 0;
                if (key && down) w32simKeyDown(control, key, alt);
                if (key && !down) w32simKeyUp(control, key, alt);
            } else if (event.key.windowID == pictureId && down) {
                if (event.key.keysym.sym == SDLK_f) {
                    live->fullscreen = !live->fullscreen;
                    SDL_SetWindowFullscreen(live->picture, live->fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
                } else if (event.key.keysym.sym == SDLK_ESCAPE) {
                    live->userStop = true;
                }
            }
            break;
        }
        case SDL_MOUSEBUTTONDOWN:
            if (controlId && event.button.windowID == controlId && control && event.button.button == SDL_BUTTON_LEFT)
                w32simLeftClick(control, event.button.x, event.button.y);
            break;
        case SDL_WINDOWEVENT:
            if (controlId && event.window.windowID == controlId && control) {
                if (event.window.event == SDL_WINDOWEVENT_MOVED) {
                    W32simWindowInfo info;
                    if (w32simGetWindowInfo(control, &info) && (info.rect.left != event.window.data1 || info.rect.top != event.window.data2))
                        w32simUserMove(control, event.window.data1, event.window.data2);
                } else if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
                    w32simUserClose(control);
                }
            } else if (event.window.windowID == pictureId && event.window.event == SDL_WINDOWEVENT_CLOSE) {
                live->userStop = true;
            }
            break;
        default: break;
        }
    }
}

static void showPicture(LiveState* live, const uint16_t* pixels)
{
    SDL_UpdateTexture(live->texture, nullptr, pixels, VBOARD_WIDTH * 2);
    SDL_SetRenderDrawColor(live->renderer, 0, 0, 0, 255);
    SDL_RenderClear(live->renderer);
    SDL_RenderCopy(live->renderer, live->texture, nullptr, nullptr);
    SDL_RenderPresent(live->renderer);
}

static int openDisplay(LiveState* live, const Options* options, const char* title)
{
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0 || SDL_GetNumVideoDisplays() < 1) {
        hostError("no display to show the picture on (%s); render to a file instead: vorthane render -o out.mp4",
                  SDL_GetError());
        return HOST_NO_DEVICE;
    }
    // With no display SDL falls back to a driver that shows nothing ("offscreen"); a run would
    // then play to no window at all. Only a driver the user named himself may be such a one.
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    if (driver && (!asked || !asked[0]) && (SDL_strcmp(driver, "offscreen") == 0 || SDL_strcmp(driver, "dummy") == 0)) {
        hostError("no display to show the picture on (only SDL's '%s' driver started); render to a file instead: "
                  "vorthane render -o out.mp4", driver);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return HOST_NO_DEVICE;
    }
    Uint32 flags = SDL_WINDOW_RESIZABLE | (options->fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    live->fullscreen = options->fullscreen;
    live->picture = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, VBOARD_WIDTH, VBOARD_HEIGHT, flags);
    if (live->picture) live->renderer = SDL_CreateRenderer(live->picture, -1, 0);
    if (live->renderer) {
        // Scaled to fit the window, the board's 4:3 kept with bars.
        SDL_RenderSetLogicalSize(live->renderer, VBOARD_WIDTH, VBOARD_HEIGHT);
        live->texture = SDL_CreateTexture(live->renderer, SDL_PIXELFORMAT_RGB565, SDL_TEXTUREACCESS_STREAMING, VBOARD_WIDTH,
                                          VBOARD_HEIGHT);
    }
    if (!live->texture) {
        hostError("cannot open a window on the display (%s); render to a file instead: vorthane render -o out.mp4",
                  SDL_GetError());
        return HOST_NO_DEVICE;
    }
    return HOST_OK;
}

static void closeDisplay(LiveState* live)
{
    if (live->texture) SDL_DestroyTexture(live->texture);
    if (live->renderer) SDL_DestroyRenderer(live->renderer);
    if (live->picture) SDL_DestroyWindow(live->picture);
    if (live->control) SDL_DestroyWindow(live->control);
    live->texture = nullptr;
    live->renderer = nullptr;
    live->picture = nullptr;
    live->control = nullptr;
    live->controlHandle = nullptr;
}

int liveListDevices()
{
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        hostError("no audio system (%s)", SDL_GetError());
        return HOST_NO_DEVICE;
    }
    int count = SDL_GetNumAudioDevices(1);
    printf("capture devices (%d), for play --capture NAME:\n", count < 0 ? 0 : count);
    for (int i = 0; i < count; i++) printf("  %s\n", SDL_GetAudioDeviceName(i, 1));
    if (count <= 0) printf("  (none found; the default device may still work: play --capture)\n");
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return HOST_OK;
}

struct LiveReport {
    int64_t framesDrawn;
    const char* ended;
    int64_t endFrame;
    float capturePeak;
    bool silenceWarned;
};

static void printLiveSummary(const ModuleHost* host, const LiveReport* report, const LiveState* live, bool capture)
{
    printf("frames_drawn=%lld\n", (long long)report->framesDrawn);
    printf("ended=%s\n", report->ended);
    printf("end_frame=%lld\n", (long long)report->endFrame);
    if (strcmp(report->ended, "quit-message") == 0) printf("quit_frame=%lld\n", (long long)report->endFrame);
    printf("init_result=%d\n", host->initResult);
    printf("quit_result=%d\n", host->quitResult);
    printf("host_key_releases=%d\n", host->hostKeyReleases);
    if (live->controlSeen)
        printf("control_window=%d,%d,%d,%d\n", int(live->controlRect.left), int(live->controlRect.top),
               int(live->controlRect.right), int(live->controlRect.bottom));
    if (capture) printf("capture_peak=%.4f\n", report->capturePeak);
    fflush(stdout);
}

// Draws every frame from *next up to `due` (each one, so the module's state is that of the
// offline render) and shows the last. False when the run is over: the frame limit, the song's
// end, or the module's quit message.
static bool drawDueFrames(LiveState* live, FrameDriver* driver, int64_t* next, int64_t due, int64_t limit, LiveReport* report)
{
    const AudioWindow* window = driver->window;
    bool drew = false;
    for (; *next <= due; (*next)++) {
        if (limit >= 0 && *next >= limit) {
            report->ended = "frame-limit";
            return false;
        }
        if (driver->source && window->ended && frameInstant(*next, driver->rate) >= window->filled) {
            report->ended = "song-end";
            return false;
        }
        bool quit = false;
        frameDriverStep(driver, *next, &quit);
        if (quit) {
            report->ended = "quit-message";
            return false;
        }
        drew = true;
    }
    if (drew) showPicture(live, driver->pixels);
    else SDL_Delay(2);
    return true;
}

// Playback: the decoded song goes into the device's queue a little ahead of the speaker and
// into the analysis window; the samples the device has played so far are the clock.
// The end of a run that got going, playing or capturing: the module stopped first, while the
// display it drew on and the sound it followed are still there.
static void endLiveRun(LiveState* live, ModuleHost* host, FrameDriver* driver, SDL_AudioDeviceID device,
                       AudioWindow* window, int64_t next, LiveReport* report)
{
    report->framesDrawn = driver->framesDrawn;
    report->endFrame = next;
    moduleHostStop(host);
    frameDriverDestroy(driver);
    delete driver;
    SDL_CloseAudioDevice(device);
    closeDisplay(live);
    audioWindowDestroy(window);
}

static int playSong(const Options* options, ModuleHost* host, InputScript* script, LiveState* live, LiveReport* report)
{
    AudioSource source{};
    AudioWindow window{};
    int status = frameSongOpen(options->song, &source, &window);
    if (status != HOST_OK) return status;
    SDL_AudioDeviceID device = 0;
    SDL_AudioSpec have{};
    if (status == HOST_OK) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            hostError("no audio system to play on (%s); render to a file instead: vorthane render -o out.mp4", SDL_GetError());
            status = HOST_NO_DEVICE;
        } else {
            SDL_AudioSpec want{};
            want.freq = source.rate;
            want.format = AUDIO_F32SYS;
            want.channels = Uint8(source.channelCount);
            want.samples = 1024;
            device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
            if (!device) {
                hostError("no audio device to play on (%s); render to a file instead: vorthane render -o out.mp4", SDL_GetError());
                status = HOST_NO_DEVICE;
            }
        }
    }
    char title[700];
    snprintf(title, sizeof title, "Vorthane picture - %s", source.name);
    if (status == HOST_OK) status = openDisplay(live, options, title);
    FrameDriver* driver = new FrameDriver;
    bool driverOpen = false;
    if (status == HOST_OK) {
        status = frameDriverCreate(driver, host, &window, source.rate, &source, script);
        driverOpen = status == HOST_OK;
    }
    if (status == HOST_OK) status = moduleHostStart(host);
    if (status != HOST_OK) {
        if (driverOpen) frameDriverDestroy(driver);
        delete driver;
        if (device) SDL_CloseAudioDevice(device);
        closeDisplay(live);
        audioWindowDestroy(&window);
        audioSourceClose(&source);
        return status;
    }

    const int frameBytes = int(sizeof(float)) * source.channelCount;
    // The module's own figures: its picture reaches the screen this long after renderEntry.
    double leadMillis = host->module->latencyMillis + host->module->delayMillis - options->offsetMillis;
    int64_t queued = window.filled;
    SDL_QueueAudio(device, nullptr, 0);
    {
        // The primed samples go to the device too.
        float first[4096 * WORK_CHANNELS_MAX];
        int copied = audioWindowInterleaved(&window, 0, int(window.filled), first);
        SDL_QueueAudio(device, first, Uint32(copied * frameBytes));
    }
    SDL_PauseAudioDevice(device, 0);
    int64_t limit = options->duration >= 0 ? llround(options->duration * FRAME_RATE) : -1;
    int64_t next = 0;
    report->ended = "song-end";
    float block[4096 * WORK_CHANNELS_MAX];
    while (true) {
        handleEvents(live);
        if (live->userStop || hostInterrupted()) {
            report->ended = "user-stop";
            break;
        }
        // Keep about a quarter of a second ahead of the speaker.
        while (!window.ended && SDL_GetQueuedAudioSize(device) < Uint32(source.rate / 4 * frameBytes)) {
            int got = 0;
            status = source.read(&source, block, 4096, &got);
            if (status != HOST_OK) break;
            if (got == 0) {
                window.ended = true;
                break;
            }
            audioWindowAppend(&window, block, got);
            SDL_QueueAudio(device, block, Uint32(got * frameBytes));
            queued += got;
        }
        if (status != HOST_OK) break;
        int64_t played = queued - int64_t(SDL_GetQueuedAudioSize(device) / frameBytes) - have.samples;
        if (played < 0) played = 0;
        double clock = double(played) / source.rate + leadMillis / 1000.0;
        int64_t due = clock < 0 ? -1 : int64_t(floor(clock * FRAME_RATE));
        if (!drawDueFrames(live, driver, &next, due, limit, report)) break;
    }
    endLiveRun(live, host, driver, device, &window, next, report);
    audioSourceClose(&source);
    return status;
}

// Capture: what the device hears goes into the analysis window; the newest frame whose
// analysis window is complete is the one due.
static int playCapture(const Options* options, ModuleHost* host, InputScript* script, LiveState* live, LiveReport* report)
{
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        hostError("no audio system to capture from (%s)", SDL_GetError());
        return HOST_NO_DEVICE;
    }
    SDL_AudioSpec want{}, have{};
    want.freq = WORK_RATE;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = 1024;
    const char* name = options->captureDevice;
    SDL_AudioDeviceID device = SDL_OpenAudioDevice(name, 1, &want, &have, 0);
    if (!device) {
        hostError("cannot open the capture device %s%s%s (%s); see vorthane play --list-devices", name ? "'" : "",
                  name ? name : "(default)", name ? "'" : "", SDL_GetError());
        return HOST_NO_DEVICE;
    }
    AudioWindow window{};
    int status = audioWindowCreate(&window, 2);
    if (status == HOST_OK) status = openDisplay(live, options, "Vorthane picture - capture");
    FrameDriver* driver = new FrameDriver;
    bool driverOpen = false;
    if (status == HOST_OK) {
        status = frameDriverCreate(driver, host, &window, have.freq, nullptr, script);
        driverOpen = status == HOST_OK;
    }
    if (status == HOST_OK) status = moduleHostStart(host);
    if (status != HOST_OK) {
        if (driverOpen) frameDriverDestroy(driver);
        delete driver;
        SDL_CloseAudioDevice(device);
        closeDisplay(live);
        audioWindowDestroy(&window);
        return status;
    }
    SDL_PauseAudioDevice(device, 0);
    int64_t limit = options->duration >= 0 ? llround(options->duration * FRAME_RATE) : -1;
    int64_t silentRun = 0;
    int64_t silenceLimit = int64_t(options->silenceSeconds * have.freq);
    int64_t next = 0;
    report->ended = "user-stop";
    static float block[8192 * 2];
    while (true) {
        handleEvents(live);
        if (live->userStop || hostInterrupted()) break;
        Uint32 bytes;
        while ((bytes = SDL_DequeueAudio(device, block, sizeof block)) > 0) {
            int frames = int(bytes / (2 * sizeof(float)));
            for (int i = 0; i < 2 * frames; i++) {
                float magnitude = fabsf(block[i]);
                if (magnitude > report->capturePeak) report->capturePeak = magnitude;
            }
            for (int i = 0; i < frames; i++) {
                bool silent = block[2 * i] == 0.0f && block[2 * i + 1] == 0.0f;
                silentRun = silent ? silentRun + 1 : 0;
            }
            audioWindowAppend(&window, block, frames);
            if (!report->silenceWarned && silenceLimit > 0 && silentRun >= silenceLimit) {
                hostWarning("the capture device %s has given nothing but silence for %.0f s; is it muted, or the wrong one? "
                            "(vorthane play --list-devices)",
                            name ? name : "(default)", options->silenceSeconds);
                report->silenceWarned = true;
            }
        }
        int64_t complete = window.filled - SPECTRUM_WINDOW / 2;
        int64_t due = complete < 0 ? -1 : complete * FRAME_RATE / have.freq;
        if (!drawDueFrames(live, driver, &next, due, limit, report)) break;
    }
    endLiveRun(live, host, driver, device, &window, next, report);
    return HOST_OK;
}

int livePlay(const Options* options, ModuleHost* host, InputScript* script)
{
    if (SDL_Init(0) != 0) {
        hostError("SDL cannot start (%s)", SDL_GetError());
        return HOST_NO_DEVICE;
    }
    // The sound device's clock paces the frames; the board must not wait for retraces of its own.
    vboardSetRealTime(0);
    static LiveState live;
    live = LiveState{};
    host->listener = followControlWindow;
    host->listenerUser = &live;
    LiveReport report{};
    int status = options->capture ? playCapture(options, host, script, &live, &report)
                                  : playSong(options, host, script, &live, &report);
    host->listener = nullptr;
    host->listenerUser = nullptr;
    if (status == HOST_OK && !options->quiet) printLiveSummary(host, &report, &live, options->capture);
    SDL_Quit();
    return status;
}
