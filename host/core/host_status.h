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
bool hostInterrupted();
void hostWatchInterrupts(bool on);

// One line on standard error, prefixed with the program's name: what went wrong and what to do.
void hostError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void hostWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
// One line on standard error that is neither: what a run is about to do (a live run's source).
void hostNote(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The cores this process may run on (its affinity: taskset, a batch's share), at least 1.
int hostCoreCount();
