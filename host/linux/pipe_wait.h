// Waiting on a pipe (standard input, a FIFO) for a song's bytes, for every reader of one (the
// decoder's and raw PCM's): each wait is a poll this long, so Ctrl-C is looked at in between,
// and a wait that has brought nothing since the start is named once, since a FIFO without its
// writer would otherwise look like a program that hangs.
#pragma once

#define PIPE_POLL_MILLIS 100

struct PipeWait {
    bool sawBytes;       // the pipe has given something: no more naming
    int quietPolls;      // polls with nothing, before the first byte
};

// After a poll that brought nothing: at the fifth before any byte, one note says what is
// waited for ("waiting for a writer on FIFO 'x'...", or "waiting for sound on standard input...").
void pipeWaitQuiet(PipeWait* wait, bool fifo, const char* name);
