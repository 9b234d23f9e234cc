// The software board's own small interface to the host: how finished frames leave the board,
// a read of the front buffer, pacing, and whether a board is found. Never a Glide name; the
// module does not call these.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VBOARD_WIDTH 640
#define VBOARD_HEIGHT 480

// Setting a non-empty value other than "0" in this environment variable hides the board:
// grSstQueryHardware then answers 0, as on a machine with no Voodoo Graphics card.
#define VBOARD_NO_BOARD_ENV "VORTHANE_NO_BOARD"

// Called by grBufferSwap with the buffer that has just become the front buffer: 640x480
// RGB565 pixels, the top row of the monitor first, 640 pixels a row. The pixels stay valid
// only during the call. Only swaps on an open display reach it.
typedef void (*VboardPresenter)(void* user, const uint16_t* pixels, uint32_t frameNumber);
void vboardSetPresenter(VboardPresenter presenter, void* user);

// Copies the front buffer (640x480 RGB565, top row first) to `pixels`. Returns 1 while a
// display is open, 0 (and leaves `pixels` alone) otherwise.
int vboardReadFrontBuffer(uint16_t* pixels);

// With real time on, each grBufferSwap(n >= 1) waits for the n-th next 60 Hz retrace of a
// monotonic clock; off (the default), swaps return at once, for offline rendering and tests.
void vboardSetRealTime(int on);

// 1 while a display is open (after grSstWinOpen, before grGlideShutdown).
int vboardDisplayOpen(void);

// Swaps shown on an open display since the last grGlideInit.
uint32_t vboardSwapCount(void);

#ifdef __cplusplus
}
#endif
