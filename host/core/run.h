// The run: one song (or one stream of samples) through the module, a frame at a time, for every
// way of running (render, snapshot, image sequence, live play, capture, the Windows player).
//
//   AudioSource song;
//   int status = songSourceOpen(&song, path, raw, readAhead); // or the host's own source
//   Run* run = nullptr;
//   config.source = &song;
//   if (status == HOST_OK) status = runOpen(&run, &config); // the song taken, the module loaded
//   if (status == HOST_OK) status = runStart(run); // initEntry
//   while (status == HOST_OK && runGoing(run)) {
//       RunFrame frame;
//       status = runStepFrame(run, &frame);        // frame n: its sound, spectrum, renderEntry
//       if (status == HOST_OK && runGoing(run)) ... frame.picture ...
//   }
//   runClose(run);                                 // quitEntry; safe however far open got
//
// An offline render lets the board draw frames on workers: before runStart it asks for the
// pictures through runSendPictures, then every frame's picture reaches its sink in frame order
// (RunFrame.picture is null), while the frames' sound still comes from each step in order.
//
// The module's calling order is kept here and nowhere else: initEntry once, then per frame the
// scripted input, the thread's messages and renderEntry with channelCount and the spectrum,
// until the quit message, the song's end, a limit or a stop; then quitEntry.
#pragma once

#include <cstdint>

#include "audio_source.h"
#include "input_script.h"
#include "module_host.h"
#include "picture_order.h"
#include "rates.h"
#include "sample_history.h"
#include "spectrum.h"
#include "vboard.h"

// How a run ended; the names are what the summary prints as `ended=`.
enum RunEnd {
    RUN_GOING,          // not ended yet
    RUN_SONG_END,       // "song-end": the song's last frame was drawn
    RUN_FRAME_LIMIT,    // "frame-limit": --frames, --duration or a snapshot's frame reached
    RUN_QUIT_MESSAGE,   // "quit-message": the module ended the visualization
    RUN_USER_STOP,      // "user-stop": the picture window closed, or Escape
    RUN_INTERRUPTED,    // "interrupted": Ctrl-C, SIGTERM or SIGHUP
    RUN_SILENCE,        // "silence": --until-silence: a live source gave silence, or nothing, that long
};

const char* runEndName(RunEnd end);

enum RunStage { RUN_STAGE_DECODE, RUN_STAGE_SPECTRUM, RUN_STAGE_MODULE, RUN_STAGE_OUTPUT, RUN_STAGES };

struct RunConfig {
    AudioSource* source;      // the song's sound, opened by the caller (songSourceOpen, or a
                              // host's own source): the run takes it over and closes it, even
                              // when runOpen fails; null when fed
    bool fed;                 // no song: the caller feeds samples (runFeed), as a capture does
    int fedRate;              // with `fed`: samples per second and channels of what is fed
    int fedChannels;
    const char* modulePath;   // null: the module beside the program
    InputScript* script;      // may be null
    int64_t frameLimit;       // frames to draw at most; < 0 for no limit
    bool realTime;            // the board waits for its 60 Hz retrace at every swap
    ControlWindowListener listener;   // told of the control window's life (the live mirror)
    void* listenerUser;
};

// One frame drawn: its index in the song, the picture the board shows after it, and the frame's
// own span of sound, samples [first, first + count) of the history.
struct RunFrame {
    int64_t index;
    const uint16_t* picture;  // 640x480 RGB565, top row first; valid until the next step
    int64_t soundFirst;
    int soundCount;
};

struct Run {
    RunConfig config;
    ModuleHost host;
    AudioSource source;       // unused when fed
    SampleHistory history;
    SpectrumStage spectrum;
    int rate;                 // samples per second in the history
    int channelCount;         // the module's channelCount: 1 or 2
    uint8_t bins[VIS_MAX_CHANNELS][VIS_SPECTRUM_BINS];
    uint16_t picture[VBOARD_WIDTH * VBOARD_HEIGHT];   // the board's front buffer after the last frame
    PictureOrder* pictures;   // pictures sent in frame order (runSendPictures); null: read per step
    int boardWorkers;
    float analysed[SPECTRUM_WINDOW];
    int64_t next;             // the frame the next step draws
    int64_t framesDrawn;      // renderEntry calls
    RunEnd end;
    int64_t endFrame;         // the frame not drawn: the song's frame count, the limit, the quit
    double seconds[RUN_STAGES];
    double openedAt;
    // How far runOpen got, so runClose undoes exactly that.
    bool sourceOpen, historyOpen, spectrumOpen, hostOpen;
    bool replacedReported;    // the warning about samples out of range said
};

// Frame n's instant: sample n * rate / 60 (735 n at 44.1 kHz), exact in integers, so nothing
// drifts however long the song.
int64_t runFrameInstant(int64_t frame, int rate);

// The frame shown at `seconds` into the song (a snapshot's --at): the last one begun by then,
// floor(seconds * 60), with a hair of slack so that a time written in decimals names the frame
// it means where the product falls short in binary (2.05 s gives 122.99999999999999).
int64_t runFrameAt(double seconds);

// Takes over the caller's song (or prepares for fed samples) and loads the module. *run is set only on
// success (to be given to runClose); a failure undoes whatever it had opened.
int runOpen(Run** run, const RunConfig* config);

// initEntry: the show begins (the module opens its display and its control window). Whatever
// the run's frames go to is made ready before, so that nothing is drawn into the void.
int runStart(Run* run);

// Draws frame run->next: its sound brought in, the scripted input, the thread's messages, the
// spectrum and renderEntry. When the run ends instead (the song's end, the limit, the quit
// message, an interrupt), run->end says how and nothing is drawn.
int runStepFrame(Run* run, RunFrame* frame);

// Before runStart: the board draws on `workers` threads of its own (0: each call at once, on the
// run's thread), and each frame's picture goes to `sink` in frame order, from a worker or the
// run's thread, instead of RunFrame.picture (then null). A failure of the sink is returned by
// the next step.
int runSendPictures(Run* run, PictureSink sink, void* user, int workers);

// Waits until every frame drawn so far has reached the sink, then sends no more (the board back
// to drawing at once); the sink's first failure, or HOST_OK. At once without runSendPictures.
int runSettlePictures(Run* run);

// Samples that arrive from elsewhere, for a fed run: interleaved, fedChannels each.
void runFeed(Run* run, const float* samples, int frames);

// The sample frame of the song that frame `frame` needs in hand: the end of its own span of
// sound or of its analysis window's second half, whichever is later.
int64_t runSoundNeeded(const Run* run, int64_t frame);

// Reads the song ahead into the history up to `position`, for a live player that sends the
// sound to its device before the frames that show it. HOST_OK at the song's end too.
int runReadAhead(Run* run, int64_t position);

// Ends the run from outside: the user stopped it.
void runStop(Run* run, RunEnd end);

bool runGoing(const Run* run);

// At the song's end: a warning when the song gave clearly less sound than its header promised
// (a file cut short or damaged), so a short visualization is no silent surprise.
void runWarnIfSongCutShort(const Run* run);

// The exit status a run that went well ends with: 130 when interrupted, otherwise `status`.
int runStatus(const Run* run, int status);

// The end of the show: quitEntry, once, while whatever the module drew on is still there; and
// a warning, once, when the sound held samples that were not numbers or beyond full scale.
// Nothing on null (a run there was no memory for).
void runFinish(Run* run);

// runFinish when the module started, then everything freed; safe on a run that runOpen left
// half-open, and on null.
void runClose(Run* run);

double hostSeconds();
