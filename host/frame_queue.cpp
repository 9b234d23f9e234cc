// The bounded hand-off of finished frames from the host thread to the encoder thread.
#include "frame_queue.h"

#include <condition_variable>
#include <mutex>

#include "host_status.h"

struct FrameQueue {
    std::mutex lock;
    std::condition_variable changed;   // one producer and one consumer wait on it
    FrameSlot* slots;
    int count;
    // Entries published and entries released, counted from the start: entry i lives in slot
    // i % count, and the producer may fill only while fewer than `count` are unreleased, so
    // the slot the consumer still reads is never overwritten.
    int64_t published;
    int64_t released;
    bool closed;
    bool abandoned;
};

int frameQueueCreate(FrameQueue** out, int slots)
{
    FrameQueue* queue = new FrameQueue;
    queue->slots = new FrameSlot[slots];
    queue->count = slots;
    queue->published = 0;
    queue->released = 0;
    queue->closed = false;
    queue->abandoned = false;
    *out = queue;
    return HOST_OK;
}

void frameQueueDestroy(FrameQueue* queue)
{
    if (!queue) return;
    delete[] queue->slots;
    delete queue;
}

FrameSlot* frameQueueReserve(FrameQueue* queue)
{
    std::unique_lock<std::mutex> hold(queue->lock);
    queue->changed.wait(hold, [queue] { return queue->abandoned || queue->published - queue->released < queue->count; });
    if (queue->abandoned) return nullptr;
    return &queue->slots[queue->published % queue->count];
}

void frameQueuePublish(FrameQueue* queue)
{
    {
        std::lock_guard<std::mutex> hold(queue->lock);
        queue->published++;
    }
    queue->changed.notify_all();
}

void frameQueueClose(FrameQueue* queue)
{
    {
        std::lock_guard<std::mutex> hold(queue->lock);
        queue->closed = true;
    }
    queue->changed.notify_all();
}

FrameSlot* frameQueueTake(FrameQueue* queue)
{
    std::unique_lock<std::mutex> hold(queue->lock);
    queue->changed.wait(hold, [queue] { return queue->abandoned || queue->closed || queue->released < queue->published; });
    if (queue->abandoned || queue->released == queue->published) return nullptr;
    return &queue->slots[queue->released % queue->count];
}

void frameQueueRelease(FrameQueue* queue)
{
    {
        std::lock_guard<std::mutex> hold(queue->lock);
        queue->released++;
    }
    queue->changed.notify_all();
}

void frameQueueAbandon(FrameQueue* queue)
{
    {
        std::lock_guard<std::mutex> hold(queue->lock);
        queue->abandoned = true;
    }
    queue->changed.notify_all();
}
