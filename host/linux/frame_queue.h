// A small bounded queue of finished frames from the host thread through the encoder's stages.
#pragma once

#include <cstdint>
#include <vector>

#include "vboard.h"

enum FrameSlotKind { SLOT_PICTURE, SLOT_SOUND };

// One entry: a copy of the board's picture, or one frame's span of interleaved sound.
struct FrameSlot {
    int index;                  // which entry of the queue, for the stages' own per-entry data
    FrameSlotKind kind;
    uint16_t pixels[VBOARD_WIDTH * VBOARD_HEIGHT];
    std::vector<float> sound;   // grows to the largest span once, then is reused
    int soundFrames;
};

enum { FRAME_QUEUE_STAGES_MAX = 4 };

struct FrameQueue;

// `slots` entries, all allocated here, so nothing is allocated per frame afterwards; each
// entry passes through `stages` consumers in turn (stage 1 first).
int frameQueueCreate(FrameQueue** queue, int slots, int stages);
void frameQueueDestroy(FrameQueue* queue);

// Producer: waits for a free entry and lends it; null once the queue was abandoned.
FrameSlot* frameQueueReserve(FrameQueue* queue);
// Producer: the entry lent by the last reserve is filled and goes to stage 1.
void frameQueuePublish(FrameQueue* queue);
// Producer: nothing more comes; each stage takes what is left, then gets null.
void frameQueueClose(FrameQueue* queue);

// Stage s: waits for the oldest entry the stage before has passed on; null when closed and
// nothing is left for it, or abandoned.
FrameSlot* frameQueueTake(FrameQueue* queue, int stage);
// Stage s: the entry taken last goes on to the next stage, or is free again after the last.
void frameQueuePass(FrameQueue* queue, int stage);

// Anyone: stop now; every wait returns null from here on, entries left are dropped.
void frameQueueAbandon(FrameQueue* queue);
