// The host's one-line error and warning reports, to standard error or to the host's reporter.
#include "host_status.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#ifdef _WIN32
#include <thread>
#else
#include <sched.h>
#endif

static volatile sig_atomic_t interrupted;

static void noteInterrupt(int signalNumber)
{
    interrupted = 1;
}

bool hostInterrupted()
{
    return interrupted != 0;
}

// While on, Ctrl-C, SIGTERM and a closed terminal's SIGHUP end the frame loop at the next
// frame instead of killing the process, so the stages close and no half-written file stays
// behind. A signal the shell set to be ignored (a background job's SIGINT) stays ignored.
// A closed stdout (`vorthane render ... | head -1`) must not kill a render either: SIGPIPE is
// ignored, and the summary's writes fail quietly.
#ifdef _WIN32
static const int watchedSignals[] = {SIGINT, SIGTERM};
#else
static const int watchedSignals[] = {SIGINT, SIGTERM, SIGHUP};
static void (*pipeBefore)(int);
#endif
static const int watchedCount = int(sizeof watchedSignals / sizeof watchedSignals[0]);
static void (*handlersBefore[watchedCount])(int);

void hostWatchInterrupts(bool on)
{
    void (**before)(int) = handlersBefore;
    const int* signals = watchedSignals;
    interrupted = 0;
#ifndef _WIN32
    if (on) pipeBefore = signal(SIGPIPE, SIG_IGN);
    else signal(SIGPIPE, pipeBefore ? pipeBefore : SIG_DFL);
#endif
    for (int i = 0; i < watchedCount; i++) {
        if (on) {
            before[i] = signal(signals[i], SIG_IGN);
            if (before[i] != SIG_IGN) signal(signals[i], noteInterrupt);
        } else if (before[i] != SIG_IGN) {
            signal(signals[i], before[i] ? before[i] : SIG_DFL);
        }
    }
}

static void reportOnStderr(HostReportKind kind, const char* line, void* user)
{
    fprintf(stderr, "vorthane: %s%s\n", kind == HOST_REPORT_WARNING ? "warning: " : "", line);
    fflush(stderr);
}

// Each line is reported whole among threads, and a reporter being replaced is waited for.
static std::mutex reporterLock;
static HostReporter reporter = reportOnStderr;
static void* reporterUser;

void hostSetReporter(HostReporter newReporter, void* user)
{
    std::lock_guard<std::mutex> hold(reporterLock);
    reporter = newReporter ? newReporter : reportOnStderr;
    reporterUser = newReporter ? user : nullptr;
}

static void reportLine(HostReportKind kind, const char* format, va_list args)
{
    char line[1024];
    vsnprintf(line, sizeof line, format, args);
    std::lock_guard<std::mutex> hold(reporterLock);
    reporter(kind, line, reporterUser);
}

void hostError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    reportLine(HOST_REPORT_ERROR, format, args);
    va_end(args);
}

void hostWarning(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    reportLine(HOST_REPORT_WARNING, format, args);
    va_end(args);
}

void hostNote(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    reportLine(HOST_REPORT_NOTE, format, args);
    va_end(args);
}

int hostCoreCount()
{
#ifdef _WIN32
    unsigned count = std::thread::hardware_concurrency();
    return count > 0 ? int(count) : 1;
#else
    cpu_set_t cores;
    return sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0 ? CPU_COUNT(&cores) : 1;
#endif
}
