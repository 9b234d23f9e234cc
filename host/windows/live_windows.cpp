// Live play in the Windows build: the song (or the demo track) drawn in real time on the board,
// whose window shows it, and heard on the default wave output device, with this thread's
// messages dispatched between frames; the control window's key press or click ends it. Nothing
// is captured here.
#include <new>
#include <stdio.h>

#include "host_status.h"
#include "options.h"
#include "platform.h"
#include "run.h"
#include "run_summary.h"
#include "song_source.h"
#include "sound_out.h"

// The board's swap waits for its 60 Hz retrace, so frame n shows at n/60 s of the song; each
// frame's span of sound goes to the device as the frame is drawn.
static int playFrames(Run* run, SoundOut* sound)
{
    int status = HOST_OK;
    float* span = new (std::nothrow) float[size_t((run->rate + FRAME_RATE - 1) / FRAME_RATE) * run->channelCount];
    if (!span) {
        hostError("out of memory for the sound to play; close other programs and try again");
        return HOST_NO_MEMORY;
    }
    while (status == HOST_OK && runGoing(run)) {
        RunFrame frame;
        status = runStepFrame(run, &frame);
        if (status != HOST_OK || !runGoing(run) || !sound) continue;
        int copied = sampleHistoryInterleaved(&run->history, frame.soundFirst, frame.soundCount, span);
        if (copied > 0) soundOutWrite(sound, span, copied);
    }
    delete[] span;
    return status;
}

int livePlay(const Options* options, InputScript* script)
{
    AudioSource song;
    int status = songSourceOpen(&song, options->song, options->raw ? &options->rawFormat : nullptr, false);
    RunConfig config{};
    config.source = &song;
    config.modulePath = options->modulePath;
    config.script = script;
    config.frameLimit = optionsFrameRange(options).end;
    config.realTime = true;
    Run* run = nullptr;
    if (status == HOST_OK) status = runOpen(&run, &config);
    SoundOut* sound = nullptr;
    if (status == HOST_OK) sound = soundOutOpen(run->channelCount, run->rate);
    if (status == HOST_OK) status = runStart(run);
    if (status == HOST_OK) status = playFrames(run, sound);
    soundOutClose(sound);
    runFinish(run);
    if (status == HOST_OK && !options->quiet) {
        RunSummary summary{};
        summary.verb = "played";
        summary.framesWritten = -1;
        summary.wallSeconds = hostSeconds() - run->openedAt;
        summary.stats = options->stats;
        runPrintSummary(run, &summary);
    }
    if (run) status = runStatus(run, status);
    runClose(run);
    return status;
}
