// The host's one-line error and warning reports on standard error.
#include "host_status.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>

static volatile sig_atomic_t interrupted;

static void noteInterrupt(int signalNumber)
{
    interrupted = 1;
}

bool hostInterrupted()
{
    return interrupted != 0;
}

// While on, Ctrl-C and SIGTERM end the frame loop at the next frame instead of killing the
// process, so the stages close and no half-written file stays behind.
// A signal the shell set to be ignored (a background job's SIGINT) stays ignored.
void hostWatchInterrupts(bool on)
{
    static void (*before[2])(int);
    const int signals[2] = {SIGINT, SIGTERM};
    interrupted = 0;
    for (int i = 0; i < 2; i++) {
        if (on) {
            before[i] = signal(signals[i], SIG_IGN);
            if (before[i] != SIG_IGN) signal(signals[i], noteInterrupt);
        } else if (before[i] != SIG_IGN) {
            signal(signals[i], before[i] ? before[i] : SIG_DFL);
        }
    }
}

static void reportLine(const char* kind, const char* format, va_list args)
{
    char line[1024];
    vsnprintf(line, sizeof line, format, args);
    fprintf(stderr, "vorthane: %s%s\n", kind, line);
    fflush(stderr);
}

void hostError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    reportLine("", format, args);
    va_end(args);
}

void hostWarning(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    reportLine("warning: ", format, args);
    va_end(args);
}
