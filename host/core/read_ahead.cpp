// The read-ahead thread and the blocks it keeps ready.
#include "read_ahead.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "fault_point.h"
#include "host_status.h"

// Blocks read ahead at most: about a second and a half of sound at the working rate.
static const size_t READ_AHEAD_BLOCKS = 16;

struct ReadBlock {
    std::vector<float> samples; // interleaved, channelCount a frame
    int frames;
    size_t taken;               // frames already given to the reader
};

struct ReadAhead {
    AudioSource inner;
    std::thread thread;
    std::mutex lock;
    std::condition_variable filled; // a block read, or the source ended or failed
    std::condition_variable room;   // the reader took a block, or the reader is closing
    std::deque<ReadBlock> blocks;
    bool ended;                     // the source gave its last sample
    int failure;                    // the source's read failed: given once the blocks before it are
    bool stopping;
};

static void readAheadThread(ReadAhead* ahead)
{
    int channels = ahead->inner.channelCount;
    while (true) {
        {
            std::unique_lock<std::mutex> hold(ahead->lock);
            // Once full, the thread waits until half the blocks are taken: one wake-up per
            // eight blocks, not one per block, for a reader that keeps it full.
            if (ahead->blocks.size() >= READ_AHEAD_BLOCKS)
                ahead->room.wait(hold, [&] { return ahead->stopping || ahead->blocks.size() <= READ_AHEAD_BLOCKS / 2; });
            if (ahead->stopping) return;
        }
        ReadBlock block{std::vector<float>(size_t(SOURCE_READ_FRAMES) * channels), 0, 0};
        int status = ahead->inner.read(&ahead->inner, block.samples.data(), SOURCE_READ_FRAMES, &block.frames);
        bool last = status != HOST_OK || block.frames == 0;
        std::lock_guard<std::mutex> hold(ahead->lock);
        if (status != HOST_OK) ahead->failure = status;
        else if (block.frames == 0) ahead->ended = true;
        else ahead->blocks.push_back(std::move(block));
        ahead->filled.notify_one();
        if (last) return;
    }
}

static int readAheadRead(AudioSource* source, float* out, int maxFrames, int* got)
{
    ReadAhead* ahead = static_cast<ReadAhead*>(source->state);
    int channels = ahead->inner.channelCount;
    std::unique_lock<std::mutex> hold(ahead->lock);
    ahead->filled.wait(hold, [&] { return !ahead->blocks.empty() || ahead->ended || ahead->failure != HOST_OK; });
    *got = 0;
    if (ahead->blocks.empty()) {
        // The damage flag as the source has it at its end.
        source->cutShort = ahead->inner.cutShort;
        return ahead->failure;
    }
    ReadBlock& block = ahead->blocks.front();
    int count = block.frames - int(block.taken) < maxFrames ? block.frames - int(block.taken) : maxFrames;
    memcpy(out, block.samples.data() + block.taken * channels, sizeof(float) * size_t(count) * channels);
    block.taken += size_t(count);
    *got = count;
    if (block.taken == size_t(block.frames)) {
        ahead->blocks.pop_front();
        if (ahead->blocks.size() == READ_AHEAD_BLOCKS / 2) ahead->room.notify_one();
    }
    return HOST_OK;
}

static void readAheadClose(AudioSource* source)
{
    ReadAhead* ahead = static_cast<ReadAhead*>(source->state);
    {
        std::lock_guard<std::mutex> hold(ahead->lock);
        ahead->stopping = true;
        ahead->room.notify_one();
    }
    ahead->thread.join();
    audioSourceClose(&ahead->inner);
    delete ahead;
}

int readAheadWrap(AudioSource* source)
{
    ReadAhead* ahead = faultPoint("alloc.read_ahead") ? nullptr : new (std::nothrow) ReadAhead{};
    if (!ahead) {
        hostError("out of memory for reading %s ahead; close other programs and try again", source->name);
        return HOST_NO_MEMORY;
    }
    ahead->inner = *source;
    ahead->failure = HOST_OK;
    ahead->thread = std::thread(readAheadThread, ahead);
    source->state = ahead;
    source->read = readAheadRead;
    source->close = readAheadClose;
    return HOST_OK;
}
