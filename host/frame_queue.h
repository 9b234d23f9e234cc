// A small bounded queue of finished frames between the host thread and the encoder thread.
#pragma once

#include <cstdint>
#include <vector>

#include "vboard.h"

enum FrameSlotKind { SLOT_PICTURE, SLOT_SOUND };

// One entry: a copy of the board's picture, or one frame's span of interleaved sound.
struct FrameSlot {
    FrameSlotKind kind;
    uint16_t pixels[VBOARD_WIDTH * VBOARD_HEIGHT];
    std::vector<float> sound;   // grows to the largest span once, then is reused
    int soundFrames;
};

struct FrameQueue;

// `slots` entries, all allocated here, so nothing is allocated per frame afterwards.
int frameQueueCreate(FrameQueue** queue, int slots);
void frameQueueDestroy(FrameQueue* queue);

// Producer: waits for a free entry and lends it; null once the queue was abandoned.
FrameSlot* frameQueueReserve(FrameQueue* queue);
// Producer: the entry lent by the last reserve is filled and goes to the consumer.
void frameQueuePublish(FrameQueue* queue);
// Producer: nothing more comes; the consumer takes what is left, then gets null.
void frameQueueClose(FrameQueue* queue);

// Consumer: waits for the oldest published entry; null when closed and empty, or abandoned.
FrameSlot* frameQueueTake(FrameQueue* queue);
// Consumer: the entry taken last is free again.
void frameQueueRelease(FrameQueue* queue);

// Either side: stop now; every wait returns null from here on, entries left are dropped.
void frameQueueAbandon(FrameQueue* queue);
