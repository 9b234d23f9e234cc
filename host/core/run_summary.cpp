// The run's summary on stdout.
#include "run_summary.h"

#include <cstdio>
#include <unistd.h>

#include "rates.h"

// Writes one key=value pair a line for scripts. Lines that don't apply are left out rather than
// printed empty, so a reader has to look keys up by name, not by position.
static void printKeyValues(const Run* run, const RunSummary* summary)
{
    const ModuleHost* host = &run->host;
    printf("frames_drawn=%lld\n", (long long)run->framesDrawn);
    // A negative count means there is none to tell; zero is still printed.
    if (summary->framesWritten >= 0) printf("frames_written=%lld\n", (long long)summary->framesWritten);
    printf("ended=%s\n", runEndName(run->end));
    printf("end_frame=%lld\n", (long long)run->endFrame);
    // The same number as end_frame: runStop stores the frame about to be drawn. If the quit
    // message comes after frames 0 to 99, both say 100.
    if (run->end == RUN_QUIT_MESSAGE) printf("quit_frame=%lld\n", (long long)run->endFrame);
    printf("init_result=%d\n", host->initResult);
    printf("quit_result=%d\n", host->quitResult);
    printf("host_key_releases=%d\n", host->hostKeyReleases);
    if (summary->controlWindowSeen)
        printf("control_window=%d,%d,%d,%d\n", int(summary->controlWindow.left), int(summary->controlWindow.top),
               int(summary->controlWindow.right), int(summary->controlWindow.bottom));
    if (summary->captureDevice) {
        printf("capture_device=%s\n", summary->captureDevice);
        printf("capture_peak=%.4f\n", summary->capturePeak);
    }
    if (summary->stats) {
        double song = double(run->framesDrawn) / FRAME_RATE;
        // Counts only the reads made through runReadAhead; the first sample, fetched while the run
        // opens, is not in it.
        printf("stage_decode_seconds=%.4f\n", run->seconds[RUN_STAGE_DECODE]);
        printf("stage_spectrum_seconds=%.4f\n", run->seconds[RUN_STAGE_SPECTRUM]);
        // Holds the message pump and the render call, and also the reading or handing over of the
        // picture.
        printf("stage_module_seconds=%.4f\n", run->seconds[RUN_STAGE_MODULE]);
        printf("stage_output_seconds=%.4f\n", run->seconds[RUN_STAGE_OUTPUT]);
        printf("wall_seconds=%.4f\n", summary->wallSeconds);
        // 600 frames are 10 s of song; drawn in 2.5 s they give 4.00.
        printf("realtime_factor=%.2f\n", summary->wallSeconds > 0 ? song / summary->wallSeconds : 0.0);
    }
}

static const char* endSentence(RunEnd end)
{
    switch (end) {
    case RUN_SONG_END: return "the song ended";
    case RUN_FRAME_LIMIT: return "the asked length was reached";
    case RUN_QUIT_MESSAGE: return "the module ended the visualization";
    case RUN_USER_STOP: return "stopped from the picture window";
    case RUN_INTERRUPTED: return "interrupted";
    case RUN_SILENCE: return "the sound went silent";
    // A step that fails returns its status without runStop, so such a run is still RUN_GOING here.
    default: return "still going";
    }
}

static void printSentence(const Run* run, const RunSummary* summary)
{
    // A fed run never fills in its source, so there is no name to read from it.
    const char* name = run->config.fed ? "the capture" : run->source.name;
    double song = double(run->framesDrawn) / FRAME_RATE;
    printf("vorthane: %s %.1f s of %s", summary->verb, song, name);
    if (summary->output && summary->framesWritten >= 0)
        printf(" (%lld frame%s to %s)", (long long)summary->framesWritten, summary->framesWritten == 1 ? "" : "s",
               summary->output);
    if (summary->wallSeconds > 0 && summary->output)
        printf(" in %.1f s, %.1fx real time", summary->wallSeconds, song / summary->wallSeconds);
    printf("; %s", endSentence(run->end));
    if (run->end == RUN_QUIT_MESSAGE) printf(" at frame %lld", (long long)run->endFrame);
    printf(".\n");
    if (summary->captureDevice) printf("vorthane: captured from %s, peak level %.3f.\n", summary->captureDevice, summary->capturePeak);
}

// Must come before runClose, which deletes the run.
void runPrintSummary(const Run* run, const RunSummary* summary)
{
    // Asking for stats gives the key=value form even on a terminal.
    if (summary->stats || !isatty(STDOUT_FILENO)) printKeyValues(run, summary);
    else printSentence(run, summary);
    fflush(stdout);
}
