// The live stage's sound and its clocks (see live_feeds.h): the song played on an SDL device,
// a sound server's capture, or raw sound from a pipe.
#include "live_feeds.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <unistd.h>

#include "host_status.h"
#include "live_clock.h"

void quietStderrBegin(QuietStderr* quiet)
{
    fflush(stderr);
    quiet->saved = dup(STDERR_FILENO);
    int null = open("/dev/null", O_WRONLY);
    if (quiet->saved >= 0 && null >= 0) dup2(null, STDERR_FILENO);
    if (null >= 0) close(null);
}

void quietStderrEnd(QuietStderr* quiet)
{
    if (quiet->saved < 0) return;
    dup2(quiet->saved, STDERR_FILENO);
    close(quiet->saved);
    quiet->saved = -1;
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

// A fed run whose samples stop arriving (a paused writer, an idle output) goes on with
// silence after this long, at the wall clock's pace, so the sphere comes to rest instead of
// freezing; longer than any gap a steady writer leaves between its writes.
#define FEED_REST_SECONDS 0.25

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

int liveSoundOpen(LiveSound* sound, const Options* options, const Run* run, const char* hint)
{
    int status = sound->feed == FEED_PLAYBACK ? openPlayback(sound, run, hint) : openFeed(sound, options, run);
    if (status != HOST_OK) return status;
    sound->frameBytes = int(sizeof(float)) * run->channelCount;
    sound->block = new (std::nothrow) float[size_t(SOURCE_READ_FRAMES) * run->channelCount];
    if (!sound->block) {
        hostError("out of memory for the live sound; close other programs and try again");
        return HOST_NO_MEMORY;
    }
    sound->silenceSeconds = options->silenceSeconds;
    sound->silenceLimit = int64_t(options->silenceSeconds * run->rate);
    return HOST_OK;
}

void liveSoundClose(LiveSound* sound)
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
    *due = liveFrameDueHeard(played, sound->leadSeconds);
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
        *due = liveLastFedFrame(run->history.filled, run->rate);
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
    *due = liveFrameDueFed(run->history.filled, run->rate);
    return HOST_OK;
}

void liveSoundStart(LiveSound* sound)
{
    if (sound->device) SDL_PauseAudioDevice(sound->device, 0);
}

int liveSoundTake(LiveSound* sound, Run* run, int64_t* due)
{
    return sound->feed == FEED_PLAYBACK ? keepDeviceFed(sound, run, due) : takeCapturedSound(sound, run, due);
}

int liveSoundHoldsFrame(LiveSound* sound, Run* run, int64_t frame, bool* hold)
{
    *hold = false;
    if (sound->feed != FEED_PLAYBACK || sound->heard) return HOST_OK;
    return frameEndsPlay(run, frame, hold);
}
