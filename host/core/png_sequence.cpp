// The image sequence's writer threads and the bounded hand-off of frames to them.
#include "png_sequence.h"

#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "fault_point.h"
#include "host_status.h"
#include "png_output.h"
#include "vboard.h"

struct PngFrame {
    int64_t index;
    std::vector<uint16_t> pixels;
};

struct PngSequence {
    std::string pattern;
    int level;
    std::vector<std::thread> writers;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<PngFrame> frames;     // two a writer, allocated once
    std::vector<int> free;            // frames not in use
    std::deque<int> waiting;          // frames handed over, not yet taken by a writer
    int busy;                         // frames being written
    bool stopping;
    int status;                       // HOST_OK until a frame fails
    int64_t failedAt;                 // the lowest frame that failed; INT64_MAX while none has
    std::string failure;              // that frame's reason
    std::vector<int64_t> done;        // the frames whose files are complete
    bool settledFailure;              // the frames past the failure are removed
};

// A failure leaves what any reader of the sequence can use: the frames before the lowest one
// that failed, with no gap. Frames below it still handed over are written (each may fail in turn
// and lower it); frames above it are not, and those already written are removed at the settle.
static void writeFrames(PngSequence* sequence)
{
    std::unique_lock<std::mutex> hold(sequence->lock);
    while (true) {
        sequence->changed.wait(hold, [sequence] { return sequence->stopping || !sequence->waiting.empty(); });
        if (sequence->waiting.empty()) return;
        int slot = sequence->waiting.front();
        sequence->waiting.pop_front();
        sequence->busy++;
        PngFrame* frame = &sequence->frames[size_t(slot)];
        bool skip = frame->index > sequence->failedAt;
        hold.unlock();
        int status = HOST_OK;
        char error[600] = "";
        if (!skip) {
            char name[4200];
            pngPatternName(sequence->pattern.c_str(), frame->index, name, sizeof name);
            status = pngWriteFrame(name, frame->pixels.data(), sequence->level, error, sizeof error);
        }
        hold.lock();
        sequence->busy--;
        if (status == HOST_OK && !skip) sequence->done.push_back(frame->index);
        if (status != HOST_OK && frame->index < sequence->failedAt) {
            sequence->failedAt = frame->index;
            sequence->failure = error;
            sequence->status = status;
        }
        sequence->free.push_back(slot);
        sequence->changed.notify_all();
    }
}

// Writers enough to keep pace with the board: a PNG at the fast levels takes about 10 ms of
// zlib, thirty times the board's frame, so one for every core this process may use but the run
// thread's (a render given a share of the machine keeps to it), at most 16.
static const int MAX_WRITERS = 16;
static int defaultWriters()
{
    int writers = hostCoreCount() - 1;
    return writers < 1 ? 1 : writers > MAX_WRITERS ? MAX_WRITERS : writers;
}

int pngSequenceCreate(PngSequence** out, const char* pattern, int level, int threads)
{
    *out = nullptr;
    PngSequence* sequence = faultPoint("alloc.sequence") ? nullptr : new (std::nothrow) PngSequence{};
    if (!sequence) {
        hostError("out of memory for the image sequence");
        return HOST_NO_MEMORY;
    }
    sequence->pattern = pattern;
    sequence->level = level;
    sequence->status = HOST_OK;
    sequence->failedAt = INT64_MAX;
    int writers = threads > 0 ? threads : defaultWriters();
    sequence->frames.resize(size_t(writers) * 2);
    for (size_t i = 0; i < sequence->frames.size(); i++) {
        sequence->frames[i].pixels.resize(size_t(VBOARD_WIDTH) * VBOARD_HEIGHT);
        sequence->free.push_back(int(i));
    }
    for (int i = 0; i < writers; i++) sequence->writers.emplace_back(writeFrames, sequence);
    *out = sequence;
    return HOST_OK;
}

int pngSequenceWrite(PngSequence* sequence, int64_t index, const uint16_t* pixels)
{
    std::unique_lock<std::mutex> hold(sequence->lock);
    sequence->changed.wait(hold, [sequence] { return !sequence->free.empty(); });
    if (sequence->status != HOST_OK) return sequence->status;   // frames are handed over in order: this one is past it
    int slot = sequence->free.back();
    sequence->free.pop_back();
    hold.unlock();
    // The copy is made outside the lock: the slot is this thread's until it is handed over.
    PngFrame* frame = &sequence->frames[size_t(slot)];
    frame->index = index;
    memcpy(frame->pixels.data(), pixels, frame->pixels.size() * sizeof(uint16_t));
    hold.lock();
    sequence->waiting.push_back(slot);
    sequence->changed.notify_all();
    return HOST_OK;
}

int pngSequenceSettle(PngSequence* sequence)
{
    std::unique_lock<std::mutex> hold(sequence->lock);
    sequence->changed.wait(hold, [sequence] { return sequence->waiting.empty() && sequence->busy == 0; });
    if (sequence->status != HOST_OK && !sequence->settledFailure) {
        std::vector<int64_t> kept;
        for (int64_t index : sequence->done) {
            if (index < sequence->failedAt) {
                kept.push_back(index);
                continue;
            }
            char name[4200];
            pngPatternName(sequence->pattern.c_str(), index, name, sizeof name);
            unlink(name);
        }
        sequence->done.swap(kept);
        sequence->settledFailure = true;
    }
    return sequence->status;
}

int64_t pngSequenceWritten(PngSequence* sequence)
{
    std::lock_guard<std::mutex> hold(sequence->lock);
    return int64_t(sequence->done.size());
}

const char* pngSequenceFailure(PngSequence* sequence)
{
    std::lock_guard<std::mutex> hold(sequence->lock);
    return sequence->status == HOST_OK ? nullptr : sequence->failure.c_str();
}

void pngSequenceDestroy(PngSequence* sequence)
{
    if (!sequence) return;
    pngSequenceSettle(sequence);
    {
        std::lock_guard<std::mutex> hold(sequence->lock);
        sequence->stopping = true;
    }
    sequence->changed.notify_all();
    for (std::thread& writer : sequence->writers) writer.join();
    delete sequence;
}
