// The live stage's sound, whose pace decides which frame is due: the run's song played on an
// SDL device (the samples it has played are the clock), or sound fed to the run as it arrives
// from a sound server's capture or a raw pipe (the samples arrived are the clock; silence at
// the wall clock's pace when they stop). Also stderr set aside while SDL's backends probe,
// for the sound devices here and for the display in live_window.cpp.
#pragma once

#include <SDL2/SDL.h>
#include <cstdint>

#include "options.h"
#include "raw_pcm.h"
#include "run.h"
#include "sound_server.h"

// SDL's backends let their libraries print lines of their own while they probe (alsa-lib for
// sound devices; Wayland's client library, with no XDG_RUNTIME_DIR, for a display); the
// player's one line says what went wrong, so stderr is set aside for the probe.
struct QuietStderr {
    int saved;
};

void quietStderrBegin(QuietStderr* quiet);
void quietStderrEnd(QuietStderr* quiet);

// Where a live run's sound comes from, and so what paces its frames.
enum LiveFeed {
    FEED_PLAYBACK,                // the run's song, played on an SDL device whose clock paces
    FEED_CAPTURE,                 // a sound server's source: its samples arriving pace
    FEED_PIPE,                    // raw PCM from a FIFO or standard input, as it arrives
};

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

// Opens `sound->feed`'s source for the opened run: the playback device (paused), the capture
// or the pipe, with its start line. HOST_NO_DEVICE with one line on stderr ending in `hint`
// when there is no device; HOST_INTERRUPTED when a signal ended the wait for the sound server.
int liveSoundOpen(LiveSound* sound, const Options* options, const Run* run, const char* hint);
// The playback device starts playing; a fed run's sound is already arriving.
void liveSoundStart(LiveSound* sound);
// Playback: the device kept fed; fed: what arrived taken into the run's history (or silence
// when nothing has for a while; the run stopped at a pipe's end). Sets the frame due now.
int liveSoundTake(LiveSound* sound, Run* run, int64_t* due);
// Whether `frame` must wait for the sound: playback holds the frame that would end the run
// until the play's last sample has been heard, so the song's end is not cut off.
int liveSoundHoldsFrame(LiveSound* sound, Run* run, int64_t frame, bool* hold);
// Closes the device, the capture or the pipe; safe however far the opening got.
void liveSoundClose(LiveSound* sound);
