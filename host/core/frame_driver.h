// The frame driver: for frame n, the audio instant n/60 s, its spectrum, the scripted input and
// the thread's messages, then one renderEntry; the picture the board shows afterwards.
#pragma once

#include <cstdint>

#include "audio_source.h"
#include "input_script.h"
#include "module_host.h"
#include "audio_analyse.h"
#include "vboard.h"

enum DriveStage { STAGE_DECODE, STAGE_SPECTRUM, STAGE_MODULE, STAGE_OUTPUT, DRIVE_STAGES };

struct FrameDriver {
    ModuleHost* host;
    AudioWindow* window;
    AudioSource* source;          // null when the window is fed from elsewhere (capture)
    InputScript* script;          // may be null
    int rate;                     // samples per second in the window
    SpectrumStage spectrum;
    uint8_t bins[VIS_MAX_CHANNELS][VIS_SPECTRUM_BINS];
    uint16_t pixels[VBOARD_WIDTH * VBOARD_HEIGHT];   // the last picture the board showed
    uint32_t swaps;               // pictures received
    int64_t framesDrawn;
    double seconds[DRIVE_STAGES]; // time spent per stage, for the benchmark and --stats
};

// The sample at the centre of frame n's analysis window: n * rate / 60, exact in integers
// (735 samples a frame at 44.1 kHz), so nothing drifts however long the song.
int64_t frameInstant(int64_t frame, int rate);

// Opens the song at `path` (the demo track when null) and reads its first samples into a new
// window: HOST_BAD_INPUT when it holds none. On failure nothing stays open.
int frameSongOpen(const char* path, AudioSource* source, AudioWindow* window);

int frameDriverCreate(FrameDriver* driver, ModuleHost* host, AudioWindow* window, int rate, AudioSource* source,
                      InputScript* script);
void frameDriverDestroy(FrameDriver* driver);

// Brings the window up to what frame `frame` needs; *songOver when the song ends before the
// frame's instant. The offline path calls it; the live path fills the window itself.
int frameDriverFill(FrameDriver* driver, int64_t frame, bool* songOver);

// Injects the input due at `frame`, dispatches the messages, and when no quit message came,
// analyses the frame's audio and calls renderEntry. *quit when the quit message was taken.
void frameDriverStep(FrameDriver* driver, int64_t frame, bool* quit);

double hostSeconds();
