// The module's own thread inside the GStreamer element: the run is opened, stepped and closed
// on it and nowhere else, whichever streaming thread GStreamer calls the element from.
//
// Why a thread of its own: the module's windows belong to the thread that created them (each
// thread has its own message queue, and DestroyWindow works only on the creating thread), and
// GStreamer gives no promise that one streaming thread sees an element through its life: a
// flush, a seek, a relinked queue or a player's next track may call in from another. So the
// streaming thread hands each request here and waits for it; nothing of the run is touched
// from anywhere else.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "run.h"

// What the element asks for a picture: the sound it has received but not yet given to the
// run, and the instant the picture shows.
struct ModuleDraw {
    const float* pending;      // interleaved, the run's channel count a sample frame
    int64_t pendingFrames;
    int64_t position;          // the picture's instant, in samples since the run's first
    bool draining;             // no more sound comes: windows past the end read silence
    int64_t consumed;          // out: sample frames of `pending` given to the run
    const uint16_t* picture;   // out: 640x480 RGB565, valid until the next request
};

enum ModuleRequest { MODULE_IDLE, MODULE_OPEN, MODULE_DRAW, MODULE_CLOSE, MODULE_QUIT };

struct ModuleThread {
    std::thread thread;
    std::mutex lock;
    std::condition_variable changed;
    ModuleRequest request;     // MODULE_IDLE once the thread has answered
    int status;                // the answer's HostStatus
    // The request's inputs.
    const char* modulePath;
    int channelCount;
    int fastPath;
    ModuleDraw* draw;
    // Owned by the thread.
    Run* run;                  // null until opened
};

void moduleThreadStart(ModuleThread* thread);
// Closes any run, ends the thread and waits for it; safe on a thread never started.
void moduleThreadStop(ModuleThread* thread);

// Opens a fed run for `channelCount` channels at the working rate with the module at
// `modulePath`, and starts the module (initEntry). Closes the run that was open before.
int moduleThreadOpen(ModuleThread* thread, const char* modulePath, int channelCount, int fastPath);
// Draws every module frame due at draw->position (frame n is due at its instant, sample
// 735 n), each once its analysis window has arrived, feeding the run from draw->pending as
// far as those windows need; then hands back the picture the board shows. Once the module
// has ended the run, the pending sound is all taken and the last picture stays.
int moduleThreadDraw(ModuleThread* thread, ModuleDraw* draw);
// quitEntry and everything freed; the thread stays for a next run.
void moduleThreadClose(ModuleThread* thread);
