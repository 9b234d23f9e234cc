// The one note a quiet pipe gets.
#include "pipe_wait.h"

#include "host_status.h"

// Half a second of nothing: longer than a writer already there takes to give its first bytes.
#define PIPE_QUIET_POLLS 5

void pipeWaitQuiet(PipeWait* wait, bool fifo, const char* name)
{
    if (wait->sawBytes || ++wait->quietPolls != PIPE_QUIET_POLLS) return;
    if (fifo) hostNote("waiting for a writer on FIFO %s...", name);
    else hostNote("waiting for sound on %s...", name);
}
