// The status every host stage returns upward; main hands it to the shell as the exit code.
#pragma once

enum HostStatus {
    HOST_OK = 0,          // done
    HOST_USAGE = 1,       // the command line is wrong: see --help
    HOST_BAD_INPUT = 2,   // the song cannot be read as audio
    HOST_NO_OUTPUT = 3,   // the output cannot be written
    HOST_MODULE = 4,      // the module cannot be loaded or failed to start
    HOST_NO_DEVICE = 5,   // no display or no audio device for a live run
    HOST_SOME_FAILED = 6, // a batch render: one or more of its songs failed, the others were made
    HOST_NO_MEMORY = 7,   // the machine could not give the run the memory it needs
    HOST_INTERRUPTED = 130, // stopped by Ctrl-C (SIGINT) or SIGTERM, as shells count it
};

// Set from a signal handler when the user asks the run to stop; the frame loops look at it.
// Also true once a wait for sound has lasted past the limit hostEndWaitsAfter set.
bool hostInterrupted();
void hostWatchInterrupts(bool on);

// Whether a stop signal came at all (a batch's passed-on stop too), as against a wait ended by
// hostEndWaitsAfter.
bool hostSignalled();
// The process whose signals are a stop passed on, not one of their own: the batch that started
// this render, which passes a terminal's Ctrl-C on to renders that had it from the terminal too
// (one stop, not the second that hostAbandonOnSecondSignal acts on).
void hostSignalsPassedOnBy(long pid);
// While `path` is set, a second stop signal ends the process at once with exit code 130,
// `path` (an unfinished output's temporary) removed first: the user asked for nothing to be
// kept. Null: the second signal is only a stop again.
void hostAbandonOnSecondSignal(const char* path);

// A run that ends after a spell of silence: a wait for sound still empty `seconds` from now is
// ended as Ctrl-C ends it; 0 or less for no limit. Only the run's own thread sets it.
void hostEndWaitsAfter(double seconds);
// The limit set has passed.
bool hostWaitsEnded();

// One line for the host's reporter (standard error unless a host installed its own), prefixed
// with the program's name there: what went wrong and what to do.
void hostError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void hostWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
// One line that is neither: what a run is about to do (a live run's source).
void hostNote(const char* format, ...) __attribute__((format(printf, 1, 2)));

enum HostReportKind { HOST_REPORT_ERROR, HOST_REPORT_WARNING, HOST_REPORT_NOTE };

// Where the lines go: `line` is the formatted text alone (no program name, no "warning: ", no
// newline), valid for the call. Reports come from any thread (the encoder's threads report
// too), one at a time: a reporter is called under a lock, and must not report itself.
typedef void (*HostReporter)(HostReportKind kind, const char* line, void* user);
// Installed before a run starts, by a host whose caller is not a terminal (the GStreamer
// element's bus, the page's status area); null puts standard error back ("vorthane: LINE",
// "vorthane: warning: LINE"). Waits for a report being made, so once it returns the reporter
// before is called no more.
void hostSetReporter(HostReporter reporter, void* user);

// The cores this process may run on (its affinity: taskset, a batch's share), at least 1.
int hostCoreCount();
