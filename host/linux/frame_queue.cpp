// The bounded hand-off of finished frames from the host thread through the encoder's stages.
#include "frame_queue.h"

#include <condition_variable>
#include <mutex>

#include "host_status.h"

struct FrameQueue {
    std::mutex lock;
    std::condition_variable changed;   // the producer and every stage wait on it
    FrameSlot* slots;
    int count;
    int stages;
    // done[0] entries published, done[s] entries stage s has passed on, all counted from the
    // start: entry i lives in slot i % count; stage s works on entry done[s] only once
    // done[s] < done[s-1], and the producer fills only while fewer than `count` entries are
    // not through the last stage, so no stage's entry is ever overwritten.
    int64_t done[FRAME_QUEUE_STAGES_MAX + 1];
    bool closed;
    bool abandoned;
};

int frameQueueCreate(FrameQueue** out, int slots, int stages)
{
    FrameQueue* queue = new FrameQueue;
    queue->slots = new FrameSlot[slots];
    for (int i = 0; i < slots; i++) queue->slots[i].index = i;
    queue->count = slots;
    queue->stages = stages < 1 ? 1 : stages > FRAME_QUEUE_STAGES_MAX ? FRAME_QUEUE_STAGES_MAX : stages;
    for (int64_t& d : queue->done) d = 0;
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
    queue->changed.wait(hold, [queue] { return queue->abandoned || queue->done[0] - queue->done[queue->stages] < queue->count; });
    if (queue->abandoned) return nullptr;
    return &queue->slots[queue->done[0] % queue->count];
}

void frameQueuePublish(FrameQueue* queue)
{
    {
        std::lock_guard<std::mutex> hold(queue->lock);
        queue->done[0]++;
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

FrameSlot* frameQueueTake(FrameQueue* queue, int stage)
{
    std::unique_lock<std::mutex> hold(queue->lock);
    // Closed, a stage is through once it has passed on everything published: the stages
    // before it can bring no more.
    queue->changed.wait(hold, [queue, stage] {
        return queue->abandoned || queue->done[stage] < queue->done[stage - 1] ||
               (queue->closed && queue->done[stage] == queue->done[0]);
    });
    if (queue->abandoned || queue->done[stage] == queue->done[stage - 1]) return nullptr;
    return &queue->slots[queue->done[stage] % queue->count];
}

void frameQueuePass(FrameQueue* queue, int stage)
{
    {
        std::lock_guard<std::mutex> hold(queue->lock);
        queue->done[stage]++;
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
