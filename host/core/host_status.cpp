// The host's one-line error and warning reports, to standard error or to the host's reporter.
#include "host_status.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unistd.h>
#ifdef _WIN32
#include <thread>
#else
#include <sched.h>
#endif

static volatile sig_atomic_t interrupted;
static volatile sig_atomic_t signalsSeen;   // stop signals of their own (not passed on)
static volatile sig_atomic_t passedOnBy;
// The temporary a second signal removes; read by the handler only while `abandonSet`.
static char abandonPath[4200];
static volatile sig_atomic_t abandonSet;
static std::atomic<double> waitsEndAt{0};

static void countSignal(long sender)
{
    interrupted = 1;
    if (sender == 0 || sender != passedOnBy) signalsSeen = signalsSeen + 1;
    // unlink and _exit are safe in a handler; everything else of the run is left to the kernel.
    if (signalsSeen >= 2 && abandonSet) {
        unlink(abandonPath);
        _exit(HOST_INTERRUPTED);
    }
}

#ifdef _WIN32
static void noteInterrupt(int signalNumber)
{
    countSignal(0);
}
#else
static void noteInterrupt(int signalNumber, siginfo_t* info, void*)
{
    countSignal(info && info->si_code == SI_USER ? long(info->si_pid) : 0);
}
#endif

static double steadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void hostEndWaitsAfter(double seconds)
{
    waitsEndAt = seconds > 0 ? steadySeconds() + seconds : 0;
}

bool hostWaitsEnded()
{
    double at = waitsEndAt;
    return at > 0 && steadySeconds() >= at;
}

bool hostInterrupted()
{
    return interrupted != 0 || hostWaitsEnded();
}

bool hostSignalled()
{
    return interrupted != 0;
}

void hostSignalsPassedOnBy(long pid)
{
    passedOnBy = sig_atomic_t(pid);
}

void hostAbandonOnSecondSignal(const char* path)
{
    abandonSet = 0;
    if (!path) return;
    snprintf(abandonPath, sizeof abandonPath, "%s", path);
    abandonSet = 1;
    // A second signal that came before the temporary was named is still the second.
    if (signalsSeen >= 2) countSignal(-1);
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

// The handler is told who sent the signal, so a batch's stop passed on is told from a second
// Ctrl-C. Calls restart, as with signal(): the waits poll and look at the flag.
static void watchSignal(int number)
{
#ifdef _WIN32
    signal(number, noteInterrupt);
#else
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = noteInterrupt;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(number, &action, nullptr);
#endif
}
static void (*handlersBefore[watchedCount])(int);

void hostWatchInterrupts(bool on)
{
    void (**before)(int) = handlersBefore;
    const int* signals = watchedSignals;
    interrupted = 0;
    signalsSeen = 0;
    waitsEndAt = 0;
#ifndef _WIN32
    if (on) pipeBefore = signal(SIGPIPE, SIG_IGN);
    else signal(SIGPIPE, pipeBefore ? pipeBefore : SIG_DFL);
#endif
    for (int i = 0; i < watchedCount; i++) {
        if (on) {
            before[i] = signal(signals[i], SIG_IGN);
            if (before[i] != SIG_IGN) watchSignal(signals[i]);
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
