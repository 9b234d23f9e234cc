// The board's pictures handed on in frame order, for a run whose board draws on workers: the
// board presents its swaps in order on whichever thread drew them, while the run knows which
// swap each of its frames shows (a frame may show no new swap, then it repeats the last).
#pragma once

#include <cstdint>

// Frame `frame`'s picture (640x480 RGB565, top row first, valid during the call): once a frame,
// in frame order, one call at a time, on a board worker or the run's thread. Anything but
// HOST_OK stops the handing on; that status is kept.
typedef int (*PictureSink)(void* user, int64_t frame, const uint16_t* picture);

struct PictureOrder;

// Becomes the board's presenter. Call on the thread that makes the Glide calls.
int pictureOrderCreate(PictureOrder** order, PictureSink sink, void* user);
// After the frame's drawing calls: it shows the board's latest swap (black before the first).
void pictureOrderFrameDrawn(PictureOrder* order, int64_t frame);
// The sink's first failure, or HOST_OK.
int pictureOrderStatus(PictureOrder* order);
// Waits until every swap is presented and every frame drawn so far handed on, then stops being
// the presenter; the sink's first failure. Safe on null.
int pictureOrderFinish(PictureOrder* order);
// Finishes, then frees. Safe on null.
void pictureOrderDestroy(PictureOrder* order);
