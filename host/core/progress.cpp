// Progress lines: percent, frame x of N, speed as a multiple of real time, time left; for a
// source of unknown length (a pipe, a FIFO, a capture), the time and frames so far and the speed.
#include "progress.h"

#include <cstdio>
#include <unistd.h>

#include "rates.h"
#include "run.h"

// Reports a run's progress to a person on stderr and to a program on stdout. Creation starts the
// clock and picks the outputs by whether each stream is a terminal, updates compute and print at a
// limited rate, and abandoning closes a line left open. It must come first, since the others rely
// on its times and flags.
void progressCreate(Progress* progress, int64_t total, bool quiet)
{
    *progress = Progress{};
    progress->quiet = quiet;
    progress->line = !quiet && isatty(STDERR_FILENO);
    progress->keyValues = !quiet && !isatty(STDOUT_FILENO);
    progress->total = total;
    progress->start = hostSeconds();
    progress->lastReport = progress->start;
}

// No total to measure against: how far the run has come, in the song's time and in frames.
static void reportOpenEnded(const Progress* progress, int64_t done, double speed, bool final)
{
    double seconds = double(done) / FRAME_RATE;
    if (progress->line) {
        long minutes = long(seconds / 60);
        fprintf(stderr, "\rvorthane: %ld:%04.1f  frame %lld  %.1fx real time   ", minutes, seconds - minutes * 60.0,
                (long long)done, speed);
        if (final) fputc('\n', stderr);
        fflush(stderr);
    }
    if (progress->keyValues) {
        printf("progress=%s time=%.1f frame=%lld speed=%.2f\n", final ? "end" : "continue", seconds, (long long)done, speed);
        fflush(stdout);
    }
}

void progressUpdate(Progress* progress, int64_t done, bool final)
{
    if (progress->quiet) return;
    double now = hostSeconds();
    // Twice a second is often enough to watch and rare enough to cost nothing.
    if (!final && now - progress->lastReport < 0.5) return;
    progress->lastReport = now;
    double elapsed = now - progress->start;
    double speed = elapsed > 0 ? (double(done) / FRAME_RATE) / elapsed : 0.0;
    if (progress->total <= 0) return reportOpenEnded(progress, done, speed, final);
    int64_t total = progress->total > 0 ? progress->total : 0;
    if (final) total = done > total ? done : total;
    double percent = total > 0 ? 100.0 * double(done) / double(total) : 0.0;
    if (percent > 100.0) percent = 100.0;
    double left = speed > 0 && total > done ? (double(total - done) / FRAME_RATE) / speed : 0.0;
    if (progress->line) {
        fprintf(stderr, "\rvorthane: %3.0f%%  frame %lld of %lld  %.1fx real time  %.0f s left   ", percent,
                (long long)done, (long long)total, speed, left);
        if (final) fputc('\n', stderr);
        fflush(stderr);
    }
    if (progress->keyValues) {
        FILE* out = progress->keyValuesOnStderr ? stderr : stdout;
        fprintf(out, "progress=%s percent=%.1f frame=%lld frames=%lld speed=%.2f left=%.1f\n", final ? "end" : "continue",
                percent, (long long)done, (long long)total, speed, left);
        fflush(out);
    }
}

void progressAbandon(Progress* progress)
{
    // The two times differ only once an update has reported, so no blank line appears otherwise.
    if (progress->line && progress->lastReport > progress->start) {
        fputc('\n', stderr);
        fflush(stderr);
    }
}
