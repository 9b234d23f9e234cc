// The software board's own small interface to the host: how finished frames leave the board,
// frame-parallel drawing, a read of the front buffer, pacing, and whether a board is found.
// Never a Glide name; the module does not call these.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VBOARD_WIDTH 640
#define VBOARD_HEIGHT 480

// Setting a non-empty value other than "0" in this environment variable hides the board:
// grSstQueryHardware then answers 0, as on a machine with no Voodoo Graphics card, and
// grSstWinOpen fails, so drawing, clearing and swapping show nothing. Read at every
// grSstQueryHardware and grSstWinOpen. Example: VORTHANE_NO_BOARD=1 vorthane play song.wav
#define VBOARD_NO_BOARD_ENV "VORTHANE_NO_BOARD"

// GR_MIPMAP_NEAREST_DITHER dithers between neighbouring levels of detail only after
// grHints(GR_HINT_ALLOW_MIPMAP_DITHER, nonzero), which grSstWinOpen resets; otherwise it draws
// exactly as GR_MIPMAP_NEAREST. Setting a non-empty value other than "0" in this environment
// variable allows that dither without the hint. Read at every grSstWinOpen; takes effect at
// the next guTexSource. Example: VORTHANE_MIPMAP_DITHER=1 vorthane render -o dithered.mp4
#define VBOARD_MIPMAP_DITHER_ENV "VORTHANE_MIPMAP_DITHER"

// The specialised span drawer (see vboardSetFastPath) draws several pixels at a time with the
// widest vector units the processor has: "avx512" (AVX-512 F, BW and VL), "avx2", "sse4.1",
// or "none" (one pixel at a time). This environment variable names a narrower one for the
// board to use instead, so that each can be measured and checked on one machine; a wider one
// than the processor has, or an unknown name, leaves the widest. Every choice draws the same
// pixels. Read at every grSstWinOpen. Example: VORTHANE_BOARD_VECTORS=avx2 board_bench
#define VBOARD_VECTORS_ENV "VORTHANE_BOARD_VECTORS"

// The vector units the board draws with, as VBOARD_VECTORS_ENV names them: since the last
// grSstWinOpen, or the widest the processor has before any.
const char* vboardVectorUnits(void);

// A texture source that is GR_NULL_MIPMAP_HANDLE, or a handle the board never gave out (or
// gave out before the last grGlideInit / grSstWinOpen), and no guTexSource at all since the
// display opened, draw as a magenta (0xFF00FF) and black
// checkerboard of 8x8 checks over the 256-texel span, point sampled at level 0 and always
// repeating, so it moves with s and t like a real texture. A valid handle whose texels were
// never downloaded draws black.
#define VBOARD_CHECKER_COLOR 0xFFFF00FFu
#define VBOARD_CHECKER_TEXELS 32

// Called for every swap with the buffer that has just become the front buffer: 640x480
// RGB565 pixels, the top row of the monitor first, 640 pixels a row. The pixels stay valid
// only during the call. Only swaps on an open display reach it. frameNumber counts the swaps
// since grGlideInit, 1 for the first. With no workers (see vboardSetWorkers) it is called by
// grBufferSwap on its own thread; with workers, on the worker that drew the frame (or by
// grBufferSwap for a frame drawn on the calling thread), one call at a time and in swap order.
// It must not call the board. Setting it waits for the frames in flight.
typedef void (*VboardPresenter)(void* user, const uint16_t* pixels, uint32_t frameNumber);
void vboardSetPresenter(VboardPresenter presenter, void* user);

// Called for every swap just before the presenter, with the same pixels and frameNumber, so
// that a host can convert a frame to its encoder's format where it was drawn: on the thread
// that drew it (the worker, or the thread that called grBufferSwap), as soon as it is drawn;
// with workers several at once and in any order. It must not call the board. Setting it waits
// for the frames in flight. Null (the default) calls nothing.
typedef void (*VboardFinisher)(void* user, const uint16_t* pixels, uint32_t frameNumber);
void vboardSetFinisher(VboardFinisher finisher, void* user);

// Frame-parallel drawing: the board's command FIFO. 0 (the default) draws every call at once
// on the calling thread. count >= 1 starts that many worker threads: a frame that begins with
// a grBufferClear with RGB writes on (and whose alpha planes, if it writes them, that clear
// fills) is recorded, with copies of its vertices and of the state each triangle needs, and
// drawn whole by one worker into buffers of its own, so grBufferSwap returns at once; at most
// 2 x count swapped frames are in flight (the clear that begins the next frame waits for
// room). Whatever depends on earlier pixels waits for the frames before it: a frame that does
// not begin with such a clear is drawn on the calling thread once they are presented;
// vboardReadFrontBuffer, guTexDownloadMipMap, grSstWinOpen, grGlideInit, grGlideShutdown,
// vboardSetPresenter, vboardSetFinisher, vboardSetFastPath and vboardSetWorkers wait for them, and a texture download in the middle of a recorded frame
// has that frame's earlier triangles drawn first. The pixels are those of 0 in every case.
// Each frame slot (2 x count + 4 of them) holds a colour buffer and alpha planes, 1.2 MB.
// Counts above VBOARD_MAX_WORKERS are taken as that, below 0 as 0. Call it from the thread
// that makes the Glide calls (every Glide call is made from one thread at a time); a host
// that unloads the board sets 0 first.
#define VBOARD_MAX_WORKERS 64
void vboardSetWorkers(int count);

// Discarding drawing, for a host that needs only a late frame's picture but must run the
// module through every frame before it (its state depends on each). While on (1), with no
// workers, a frame recorded as vboardSetWorkers describes (one that begins with a clear filling
// what it draws) is swapped without being drawn: the presenter and finisher are not called for
// it, and its pixels are not counted. It is drawn only if its picture is needed: by a frame that
// draws over earlier pixels, a front-buffer read, a texture download, or turning this off (0),
// which draws what the buffers would hold. So every picture read is the one drawing every
// frame gives. With workers it changes nothing. grGlideInit does not change it.
void vboardDiscardDrawing(int on);
int vboardDrawingDiscarded(void); // 1 while on

// Waits until every frame swapped so far has been presented; at once with no workers.
void vboardFinish(void);

// Copies the front buffer (640x480 RGB565, top row first) to `pixels`, once every frame
// swapped has been drawn. Returns 1 while a display is open, 0 (and leaves `pixels` alone)
// otherwise.
int vboardReadFrontBuffer(uint16_t* pixels);

// With real time on, each grBufferSwap(n >= 1) waits for the n-th next 60 Hz retrace of a
// monotonic clock; off (the default), swaps return at once, for offline rendering and tests.
void vboardSetRealTime(int on);

// 1 while a display is open (after grSstWinOpen, before grGlideShutdown).
int vboardDisplayOpen(void);

// Swaps made on an open display since the last grGlideInit (with workers, frames still in
// flight included).
uint32_t vboardSwapCount(void);

// Pixels written by triangles (colour or alpha writes that passed the coverage rule) since the
// last grGlideInit; the clear is not counted. With workers, of the frames drawn so far: after
// vboardFinish, of every frame swapped.
uint64_t vboardPixelsWritten(void);

// Of those, the pixels the specialised span drawer wrote (see vboardSetFastPath).
uint64_t vboardFastPixels(void);

// The span drawer specialised for the module's state (decal texture, bilinear, wrap, flat w,
// opaque blend) is used wherever it applies, several pixels at a time with the vector units
// VBOARD_VECTORS_ENV describes. 0 forces the generic pipeline for every pixel; 2 keeps the specialised drawer but one
// pixel at a time; 1 (the default) is the fastest. All give the same pixels; the setting
// exists so tests and benchmarks can compare them. grGlideInit does not change it. Waits for
// the frames in flight.
void vboardSetFastPath(int mode);

#ifdef __cplusplus
}
#endif
