// The live stage through SDL2: the picture window, the sound whose pace decides which frame is
// due (the song on an SDL playback device, a sound server's capture, or raw sound from a pipe),
// and a real window standing for the module's control window.
#include "platform.h"

#include <SDL2/SDL.h>
#include <algorithm>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "host_status.h"
#include "options.h"
#include "run.h"
#include "raw_pcm.h"
#include "run_summary.h"
#include "song_source.h"
#include "sound_server.h"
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
    char hint[700];               // what to do instead when there is no display or device
};

// Fills the mirror with the control window's colour: at its making and whenever the desktop
// shows it again (uncovered, or after the picture window left full screen).
static void paintControlWindow(LiveState* live)
{
    SDL_Surface* surface = live->control ? SDL_GetWindowSurface(live->control) : nullptr;
    if (!surface) return;
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 32, 32, 48));
    SDL_UpdateWindowSurface(live->control);
}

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
        paintControlWindow(live);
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
                } else if (event.window.event == SDL_WINDOWEVENT_EXPOSED) {
                    paintControlWindow(live);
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

// SDL's backends let their libraries print lines of their own while they probe (alsa-lib for
// sound devices; Wayland's client library, with no XDG_RUNTIME_DIR, for a display); the
// player's one line says what went wrong, so stderr is set aside for the probe.
struct QuietStderr {
    int saved;
};

static void quietStderrBegin(QuietStderr* quiet)
{
    fflush(stderr);
    quiet->saved = dup(STDERR_FILENO);
    int null = open("/dev/null", O_WRONLY);
    if (quiet->saved >= 0 && null >= 0) dup2(null, STDERR_FILENO);
    if (null >= 0) close(null);
}

static void quietStderrEnd(QuietStderr* quiet)
{
    if (quiet->saved < 0) return;
    dup2(quiet->saved, STDERR_FILENO);
    close(quiet->saved);
    quiet->saved = -1;
}

static int openDisplay(LiveState* live, const Options* options, const char* title)
{
    QuietStderr quiet;
    quietStderrBegin(&quiet);
    int failed = SDL_InitSubSystem(SDL_INIT_VIDEO);
    quietStderrEnd(&quiet);
    if (failed != 0 || SDL_GetNumVideoDisplays() < 1) {
        hostError("no display to show the picture on (%s); %s", SDL_GetError(), live->hint);
        return HOST_NO_DEVICE;
    }
    // With no display SDL falls back to a driver that shows nothing ("offscreen"); a run would
    // then play to no window at all. Only a driver the user named himself may be such a one.
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    if (driver && (!asked || !asked[0]) && (SDL_strcmp(driver, "offscreen") == 0 || SDL_strcmp(driver, "dummy") == 0)) {
        hostError("no display to show the picture on (only SDL's '%s' driver started); %s", driver, live->hint);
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
        hostError("cannot open a window on the display (%s); %s", SDL_GetError(), live->hint);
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

static int openAudioSystem(const char* purpose, const char* hint)
{
    QuietStderr quiet;
    quietStderrBegin(&quiet);
    int failed = SDL_InitSubSystem(SDL_INIT_AUDIO);
    quietStderrEnd(&quiet);
    if (failed != 0) {
        hostError("no audio system to %s (%s); %s", purpose, SDL_GetError(), hint);
        return HOST_NO_DEVICE;
    }
    return HOST_OK;
}

int liveListDevices()
{
    int status = soundServerListDevices(stdout);
    if (status == HOST_INTERRUPTED) hostError("stopped by a signal before the sound server told its devices");
    return status;
}

// Where a live run's sound comes from, and so what paces its frames.
enum LiveFeed {
    FEED_PLAYBACK,                // the run's song, played on an SDL device whose clock paces
    FEED_CAPTURE,                 // a sound server's source: its samples arriving pace
    FEED_PIPE,                    // raw PCM from a FIFO or standard input, as it arrives
};

// A fed run whose samples stop arriving (a paused writer, an idle output) goes on with
// silence after this long, at the wall clock's pace, so the sphere comes to rest instead of
// freezing; longer than any gap a steady writer leaves between its writes.
#define FEED_REST_SECONDS 0.25

// The sound that paces the frames: playback of the run's song, a capture, or a pipe.
struct LiveSound {
    LiveFeed feed;
    SDL_AudioDeviceID device;     // playback
    SDL_AudioSpec have;
    SoundServerCapture* capture;
    RawPcmReader* pipe;
    const char* deviceName;       // capture or pipe: the source, as --capture names it or the pipe's
    int frameBytes;
    float* block;                 // SOURCE_READ_FRAMES sample frames
    int64_t queuedTo;             // playback: history samples sent to the device so far
    double drainedAt;             // playback: when the device's queue ran dry at the play's end
    bool heard;                   // playback: the play's last sample has left the speaker
    double leadSeconds;           // the module's latency and delay, less the user's offset
    float peak;                   // fed: the loudest sample so far
    int64_t silentRun;            // capture: samples of silence in a row
    int64_t silenceLimit;
    double silenceSeconds;
    bool silenceWarned;
    double arrivedAt;             // fed: when samples last arrived (or the feed began)
    int64_t filledAtArrival;      // fed: the history's length then
    bool feedEnded;               // pipe: standard input's writer closed
};

static int openPlayback(LiveSound* sound, const Run* run, const char* hint)
{
    int status = openAudioSystem("play on", hint);
    if (status != HOST_OK) return status;
    SDL_AudioSpec want{};
    want.freq = run->rate;
    want.format = AUDIO_F32SYS;
    want.channels = Uint8(run->channelCount);
    want.samples = 1024;
    QuietStderr quiet;
    quietStderrBegin(&quiet);
    sound->device = SDL_OpenAudioDevice(nullptr, 0, &want, &sound->have, 0);
    quietStderrEnd(&quiet);
    if (!sound->device) {
        hostError("no audio device to play on (%s); %s", SDL_GetError(), hint);
        return HOST_NO_DEVICE;
    }
    return HOST_OK;
}

// A fed run's source: the sound server's capture, or the pipe; the start line says which.
static int openFeed(LiveSound* sound, const Options* options, const Run* run)
{
    int status;
    if (sound->feed == FEED_CAPTURE) {
        status = soundServerCaptureOpen(&sound->capture, options->captureDevice, run->rate, run->channelCount);
        if (status != HOST_OK) return status;
        sound->deviceName = soundServerCaptureName(sound->capture);
        if (!options->quiet) hostNote("capturing %s (device %s)", soundServerCaptureDescription(sound->capture), sound->deviceName);
    } else {
        status = rawPcmReaderOpen(&sound->pipe, options->song, &options->rawFormat);
        if (status != HOST_OK) return status;
        sound->deviceName = strcmp(options->song, "-") == 0 ? "standard input" : options->song;
        const RawPcmFormat* format = &options->rawFormat;
        if (!options->quiet)
            hostNote("visualizing raw sound from %s as it arrives (%d Hz, %s, %d channel%s)", rawPcmReaderName(sound->pipe),
                     format->rate, format->isFloat ? "float" : format->bits == 8 ? "8 bits" : format->bits == 16 ? "16 bits"
                                                         : format->bits == 24 ? "24 bits" : "32 bits",
                     format->channels, format->channels == 1 ? "" : "s");
    }
    sound->arrivedAt = hostSeconds();
    return HOST_OK;
}

static int openSound(LiveSound* sound, const Options* options, const Run* run, const char* hint)
{
    int status = sound->feed == FEED_PLAYBACK ? openPlayback(sound, run, hint) : openFeed(sound, options, run);
    if (status != HOST_OK) return status;
    sound->frameBytes = int(sizeof(float)) * run->channelCount;
    sound->block = new float[size_t(SOURCE_READ_FRAMES) * run->channelCount];
    sound->silenceSeconds = options->silenceSeconds;
    sound->silenceLimit = int64_t(options->silenceSeconds * run->rate);
    return HOST_OK;
}

static void closeSound(LiveSound* sound)
{
    if (sound->device) SDL_CloseAudioDevice(sound->device);
    sound->device = 0;
    soundServerCaptureClose(sound->capture);
    sound->capture = nullptr;
    rawPcmReaderClose(sound->pipe);
    sound->pipe = nullptr;
    delete[] sound->block;
    sound->block = nullptr;
}

// Playback: the sample the play ends at, the song's end or the --duration limit, whichever
// comes first; beyond the history while neither is known.
static int64_t playEndSample(const Run* run)
{
    const SampleHistory* history = &run->history;
    int64_t end = history->ended ? history->filled : INT64_MAX;
    if (run->config.frameLimit >= 0) end = std::min(end, runFrameInstant(run->config.frameLimit, run->rate));
    return end;
}

// Playback: the song goes to the device a quarter of a second ahead of the speaker, up to the
// play's end and no further (the device pads with silence), so --duration is what is heard;
// the samples the device has played are the clock. Returns the frame due now.
static int keepDeviceFed(LiveSound* sound, Run* run, int64_t* due)
{
    SampleHistory* history = &run->history;
    Uint32 ahead = Uint32(run->rate / 4 * sound->frameBytes);
    while (SDL_GetQueuedAudioSize(sound->device) < ahead && sound->queuedTo < playEndSample(run)) {
        if (sound->queuedTo == history->filled) {
            int status = runReadAhead(run, history->filled + SOURCE_READ_FRAMES);
            if (status != HOST_OK) return status;
            if (sound->queuedTo == history->filled) break;
        }
        int64_t left = std::min(history->filled, playEndSample(run)) - sound->queuedTo;
        int count = int(std::min<int64_t>(left, SOURCE_READ_FRAMES));
        int copied = sampleHistoryInterleaved(history, sound->queuedTo, count, sound->block);
        SDL_QueueAudio(sound->device, sound->block, Uint32(copied * sound->frameBytes));
        sound->queuedTo += copied;
    }
    double now = hostSeconds();
    Uint32 waiting = SDL_GetQueuedAudioSize(sound->device);
    // The device holds one buffer beyond its queue. Once the play's last samples have left
    // the queue, that buffer plays out and time goes on: the clock runs on the wall, so the
    // frames at and after the play's end fall due whatever the offset.
    double played;
    if (sound->queuedTo == playEndSample(run) && waiting == 0) {
        if (sound->drainedAt == 0) sound->drainedAt = now;
        double buffer = double(sound->have.samples) / run->rate;
        played = double(sound->queuedTo) / run->rate - buffer + (now - sound->drainedAt);
        sound->heard = now - sound->drainedAt >= buffer;
    } else {
        int64_t samples = sound->queuedTo - int64_t(waiting / sound->frameBytes) - sound->have.samples;
        played = double(samples < 0 ? 0 : samples) / run->rate;
    }
    double clock = played + sound->leadSeconds;
    *due = clock < 0 ? -1 : int64_t(floor(clock * FRAME_RATE));
    return HOST_OK;
}

// Playback: whether stepping `frame` would end the run (the song over before it, or the
// limit), which must wait until the play's last sample has been heard: the picture may run
// ahead of the sound by the module's lead and the user's offset, and closing the device at
// the last frame would cut the song's end off. The history is read far enough to tell.
static int frameEndsPlay(Run* run, int64_t frame, bool* ends)
{
    int status = runReadAhead(run, runFrameInstant(frame, run->rate) + 1);
    *ends = runFrameInstant(frame, run->rate) >= playEndSample(run);
    return status;
}

// The loudest sample, and for a capture how long it has been silent.
static void noteLevels(LiveSound* sound, const float* samples, int frames, int channels)
{
    for (int i = 0; i < frames; i++) {
        bool silent = true;
        for (int c = 0; c < channels; c++) {
            float magnitude = fabsf(samples[i * channels + c]);
            if (magnitude > sound->peak) sound->peak = magnitude;
            if (magnitude != 0.0f) silent = false;
        }
        sound->silentRun = silent ? sound->silentRun + 1 : 0;
    }
}

// No samples for a while: silence at the wall clock's pace from the last arrival on.
static void restWhileNothingArrives(LiveSound* sound, Run* run)
{
    double waited = hostSeconds() - sound->arrivedAt;
    if (waited < FEED_REST_SECONDS) return;
    int64_t behind = sound->filledAtArrival + int64_t(waited * run->rate) - run->history.filled;
    std::fill(sound->block, sound->block + size_t(SOURCE_READ_FRAMES) * run->channelCount, 0.0f);
    while (behind > 0) {
        int frames = int(std::min<int64_t>(behind, SOURCE_READ_FRAMES));
        runFeed(run, sound->block, frames);
        sound->silentRun += frames;
        behind -= frames;
    }
}

// Capture (or a pipe): what arrives goes into the run's history; the newest frame whose
// analysis window is complete is the one due.
static int takeCapturedSound(LiveSound* sound, Run* run, int64_t* due)
{
    int channels = run->channelCount;
    int frames = 0;
    do {
        int status = sound->feed == FEED_CAPTURE
                         ? soundServerCaptureTake(sound->capture, sound->block, SOURCE_READ_FRAMES, &frames)
                         : rawPcmReaderTake(sound->pipe, sound->block, SOURCE_READ_FRAMES, &frames, &sound->feedEnded);
        if (status != HOST_OK) return status;
        noteLevels(sound, sound->block, frames, channels);
        runFeed(run, sound->block, frames);
        if (frames > 0) {
            sound->arrivedAt = hostSeconds();
            sound->filledAtArrival = run->history.filled;
        }
    } while (frames == SOURCE_READ_FRAMES);
    if (sound->feedEnded) {
        // Standard input's writer is done: the frames up to its last sample, then the end.
        *due = (run->history.filled * FRAME_RATE + run->rate - 1) / run->rate - 1;
        if (run->next > *due) runStop(run, RUN_SONG_END);
        return HOST_OK;
    }
    restWhileNothingArrives(sound, run);
    if (sound->feed == FEED_CAPTURE && !sound->silenceWarned && sound->silenceLimit > 0 && sound->silentRun >= sound->silenceLimit) {
        hostWarning("the capture device %s has given nothing but silence for %.0f s; is it muted, or the wrong one? "
                    "(vorthane play --list-devices)",
                    sound->deviceName, sound->silenceSeconds);
        sound->silenceWarned = true;
    }
    int64_t complete = run->history.filled - SPECTRUM_WINDOW / 2;
    *due = complete < 0 ? -1 : complete * FRAME_RATE / run->rate;
    return HOST_OK;
}

// The live loop: events, the sound, then every frame that has fallen due (each one, so the
// module's state is that of the offline render), the last of them shown.
static int playLive(LiveState* live, LiveSound* sound, Run* run)
{
    if (sound->device) SDL_PauseAudioDevice(sound->device, 0);
    int status = HOST_OK;
    while (status == HOST_OK && runGoing(run)) {
        handleEvents(live);
        if (live->userStop) runStop(run, RUN_USER_STOP);
        if (hostInterrupted()) runStop(run, RUN_INTERRUPTED);
        if (!runGoing(run)) break;
        int64_t due = -1;
        status = sound->feed == FEED_PLAYBACK ? keepDeviceFed(sound, run, &due) : takeCapturedSound(sound, run, &due);
        const uint16_t* shown = nullptr;
        while (status == HOST_OK && runGoing(run) && run->next <= due) {
            if (sound->feed == FEED_PLAYBACK && !sound->heard) {
                bool ends = false;
                status = frameEndsPlay(run, run->next, &ends);
                if (status != HOST_OK || ends) break;
            }
            RunFrame frame;
            status = runStepFrame(run, &frame);
            if (frame.picture) shown = frame.picture;
        }
        if (shown) showPicture(live, shown);
        else SDL_Delay(2);
    }
    return status;
}

static void describeHint(LiveState* live, const Options* options)
{
    if (options->capture)
        snprintf(live->hint, sizeof live->hint, "render a song to a file instead: vorthane render SONG -o out.mp4");
    else if (options->song)
        snprintf(live->hint, sizeof live->hint, "render to a file instead: vorthane render '%s' -o out.mp4", options->song);
    else
        snprintf(live->hint, sizeof live->hint, "render to a file instead: vorthane render -o out.mp4");
}

int livePlay(const Options* options, InputScript* script)
{
    if (SDL_Init(0) != 0) {
        hostError("SDL cannot start (%s)", SDL_GetError());
        return HOST_NO_DEVICE;
    }
    LiveState* live = new LiveState{};
    describeHint(live, options);
    LiveSound sound{};
    // A raw file is a song like any other; raw sound from a FIFO or a pipe arrives as its
    // writer plays it, and that pace is the one the frames follow.
    sound.feed = options->capture ? FEED_CAPTURE
                 : options->raw && rawPcmIsStream(options->song) ? FEED_PIPE
                                                                  : FEED_PLAYBACK;

    AudioSource song{};
    int status = sound.feed == FEED_PLAYBACK ? songSourceOpen(&song, options->song, options->raw ? &options->rawFormat : nullptr, false)
                                             : HOST_OK;
    RunConfig config{};
    config.fed = sound.feed != FEED_PLAYBACK;
    config.source = config.fed ? nullptr : &song;
    config.fedRate = WORK_RATE;
    config.fedChannels = sound.feed == FEED_PIPE && options->rawFormat.channels == 1 ? 1 : 2;
    config.modulePath = options->modulePath;
    config.script = script;
    config.frameLimit = options->duration >= 0 ? llround(options->duration * FRAME_RATE) : -1;
    // The sound device's clock paces the frames; the board must not wait for retraces of its own.
    config.realTime = false;
    config.listener = followControlWindow;
    config.listenerUser = live;
    Run* run = nullptr;
    if (status == HOST_OK) status = runOpen(&run, &config);
    // The module's own figures: its picture reaches the screen this long after renderEntry.
    if (status == HOST_OK)
        sound.leadSeconds = (run->host.module->latencyMillis + run->host.module->delayMillis - options->offsetMillis) / 1000.0;
    if (status == HOST_OK) status = openSound(&sound, options, run, live->hint);
    // Ctrl-C while the sound server was awaited ends the run as it would during the play.
    if (status == HOST_INTERRUPTED) {
        runStop(run, RUN_INTERRUPTED);
        status = HOST_OK;
    }
    if (status == HOST_OK && runGoing(run)) {
        char title[700];
        snprintf(title, sizeof title, "Vorthane picture - %s", config.fed ? sound.deviceName : run->source.name);
        status = openDisplay(live, options, title);
    }
    if (status == HOST_OK && runGoing(run)) status = runStart(run);
    if (status == HOST_OK && runGoing(run)) status = playLive(live, &sound, run);
    // The module stops first, while the display it drew on and the sound it followed are there.
    runFinish(run);
    if (status == HOST_OK && run->end == RUN_INTERRUPTED)
        hostError("stopped by a signal at frame %lld", (long long)run->endFrame);
    if (status == HOST_OK) runWarnIfSongCutShort(run);
    if (status == HOST_OK && !options->quiet) {
        RunSummary summary{};
        summary.verb = config.fed ? "visualized" : "played";
        summary.framesWritten = -1;
        summary.wallSeconds = hostSeconds() - run->openedAt;
        summary.stats = options->stats;
        summary.controlWindowSeen = live->controlSeen;
        summary.controlWindow = live->controlRect;
        summary.captureDevice = config.fed ? sound.deviceName : nullptr;
        summary.capturePeak = sound.peak;
        runPrintSummary(run, &summary);
    }
    if (run) status = runStatus(run, status);
    closeSound(&sound);
    closeDisplay(live);
    runClose(run);
    delete live;
    SDL_Quit();
    return status;
}
