// The live stage through SDL2: the loop that draws each frame as its sound falls due, over the
// picture window and the control window's mirror (live_window.cpp) and the sound that paces
// the frames (live_feeds.cpp: the song on an SDL playback device, a sound server's capture,
// or raw sound from a pipe).
#include "platform.h"

#include <SDL2/SDL.h>
#include <new>

#include "host_status.h"
#include "live_clock.h"
#include "live_feeds.h"
#include "live_window.h"
#include "run.h"
#include "raw_pcm.h"
#include "run_summary.h"
#include "song_source.h"
#include "sound_server.h"

// A live play: its windows, its sound, and what to suggest when either cannot start.
struct LivePlay {
    LiveWindow window;
    LiveSound sound;
    char hint[700];               // what to do instead when there is no display or device
};

int liveListDevices()
{
    int status = soundServerListDevices(stdout);
    if (status == HOST_INTERRUPTED) hostError("stopped by a signal before the sound server told its devices");
    return status;
}

// The live loop: events, the sound, then every frame that has fallen due (each one, so the
// module's state is that of the offline render), the last of them shown.
static int playLive(LivePlay* play, Run* run)
{
    LiveWindow* window = &play->window;
    LiveSound* sound = &play->sound;
    liveSoundStart(sound);
    int status = HOST_OK;
    while (status == HOST_OK && runGoing(run)) {
        liveWindowHandleEvents(window);
        if (window->userStop) runStop(run, RUN_USER_STOP);
        if (hostInterrupted()) runStop(run, RUN_INTERRUPTED);
        if (!runGoing(run)) break;
        int64_t due = -1;
        status = liveSoundTake(sound, run, &due);
        const uint16_t* shown = nullptr;
        while (status == HOST_OK && runGoing(run) && run->next <= due) {
            bool hold = false;
            status = liveSoundHoldsFrame(sound, run, run->next, &hold);
            if (status != HOST_OK || hold) break;
            RunFrame frame;
            status = runStepFrame(run, &frame);
            if (frame.picture) shown = frame.picture;
        }
        if (shown) liveWindowShow(window, shown);
        else SDL_Delay(2);
    }
    return status;
}

static void describeHint(LivePlay* play, const Options* options)
{
    if (options->capture)
        snprintf(play->hint, sizeof play->hint, "render a song to a file instead: vorthane render SONG -o out.mp4");
    else if (options->song)
        snprintf(play->hint, sizeof play->hint, "render to a file instead: vorthane render '%s' -o out.mp4", options->song);
    else
        snprintf(play->hint, sizeof play->hint, "render to a file instead: vorthane render -o out.mp4");
}

int livePlay(const Options* options, InputScript* script)
{
    if (SDL_Init(0) != 0) {
        hostError("SDL cannot start (%s)", SDL_GetError());
        return HOST_NO_DEVICE;
    }
    LivePlay* play = new (std::nothrow) LivePlay{};
    if (!play) {
        hostError("out of memory for live play; close other programs and try again");
        SDL_Quit();
        return HOST_NO_MEMORY;
    }
    describeHint(play, options);
    LiveSound* sound = &play->sound;
    // A raw file is a song like any other; raw sound from a FIFO or a pipe arrives as its
    // writer plays it, and that pace is the one the frames follow.
    sound->feed = options->capture ? FEED_CAPTURE
                  : options->raw && rawPcmIsStream(options->song) ? FEED_PIPE
                                                                   : FEED_PLAYBACK;

    AudioSource song{};
    int status = sound->feed == FEED_PLAYBACK ? songSourceOpen(&song, options->song, options->raw ? &options->rawFormat : nullptr, false)
                                              : HOST_OK;
    // The pictures once the song is known to play: a song that cannot is its one line alone.
    ModulePictures* pictures = nullptr;
    const char* modulePath = options->modulePath;
    if (status == HOST_OK) {
        status = modulePicturesStage(&pictures, options, options->capture ? nullptr : options->song, &modulePath);
        if (status != HOST_OK && sound->feed == FEED_PLAYBACK) audioSourceClose(&song);
    }
    RunConfig config{};
    config.fed = sound->feed != FEED_PLAYBACK;
    config.source = config.fed ? nullptr : &song;
    config.fedRate = WORK_RATE;
    config.fedChannels = sound->feed == FEED_PIPE && options->rawFormat.channels == 1 ? 1 : 2;
    config.modulePath = modulePath;
    config.script = script;
    config.frameLimit = optionsFrameRange(options).end;
    // The sound device's clock paces the frames; the board must not wait for retraces of its own.
    config.realTime = false;
    config.listener = liveWindowFollowControl;
    config.listenerUser = &play->window;
    Run* run = nullptr;
    if (status == HOST_OK) status = runOpen(&run, &config);
    if (status == HOST_OK) sound->leadSeconds = liveLeadSeconds(run->host.module, options->offsetMillis);
    if (status == HOST_OK) status = liveSoundOpen(sound, options, run, play->hint);
    // Ctrl-C while the sound server was awaited ends the run as it would during the play.
    if (status == HOST_INTERRUPTED) {
        runStop(run, RUN_INTERRUPTED);
        status = HOST_OK;
    }
    if (status == HOST_OK && runGoing(run)) {
        char title[700];
        snprintf(title, sizeof title, "Vorthane picture - %s", config.fed ? sound->deviceName : run->source.name);
        status = liveWindowOpen(&play->window, options, title, play->hint);
    }
    if (status == HOST_OK && runGoing(run)) status = runStart(run);
    if (status == HOST_OK && runGoing(run)) status = playLive(play, run);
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
        summary.controlWindowSeen = play->window.controlSeen;
        summary.controlWindow = play->window.controlRect;
        summary.captureDevice = config.fed ? sound->deviceName : nullptr;
        summary.capturePeak = sound->peak;
        runPrintSummary(run, &summary);
    }
    if (run) status = runStatus(run, status);
    liveSoundClose(sound);
    liveWindowClose(&play->window);
    runClose(run);
    modulePicturesRemove(pictures);
    delete play;
    SDL_Quit();
    return status;
}
