// Fuzz target for the player's decode stage: the input bytes opened as a song and read to the end.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include "audio_source.h"
#include "host_status.h"
#include "memory_file.h"
#include "platform.h"
#include "rates.h"


// A song is read for at most this many sample frames (10 s at the working rate): enough for
// every decoder path to run, short enough that a long silent stream is no timeout.
#define MAX_FRAMES_READ (10 * WORK_RATE)
#define BLOCK_FRAMES 4096

static void fault(const char* what)
{
    fprintf(stderr, "audio fuzz: %s\n", what);
    abort();
}

static float block[BLOCK_FRAMES * WORK_CHANNELS_MAX];

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* memoryPath = holdBytes(data, size);
    AudioSource source;
    int status = audioDecodeOpen(&source, memoryPath);
    if (status != HOST_OK) {
        if (status != HOST_BAD_INPUT) fault("a song that cannot be opened must be bad input");
        return 0;
    }
    // What the module and the analysis rely on: one or two channels at the working rate.
    if (source.channelCount < 1 || source.channelCount > WORK_CHANNELS_MAX || source.rate != WORK_RATE)
        fault("an opened song reports a channel count or rate the host cannot use");
    long long total = 0;
    while (total < MAX_FRAMES_READ) {
        int got = -1;
        status = source.read(&source, block, BLOCK_FRAMES, &got);
        if (status != HOST_OK) break;
        if (got < 0 || got > BLOCK_FRAMES) fault("a read returned more frames than asked or a negative count");
        if (got == 0) break;
        total += got;
    }
    audioSourceClose(&source);
    return 0;
}
