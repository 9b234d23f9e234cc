// The frame buffer: two RGB565 colour buffers and the aux buffer, the clear, the swap with its
// retrace pacing, the presenter that takes finished frames, and the front-buffer read.
#include <string.h>

#include <chrono>
#include <thread>

#include "board_state.h"
#include "vboard.h"

constexpr int screenPixels = screenWidth * screenHeight;

// Buffers are stored as the monitor scans them: row 0 is the top row. The origin flip
// happens on the way in (physicalRow), so the presenter and the read-back copy rows as they are.
struct FrameBuffers {
    uint16_t colour[2][screenPixels];
    uint16_t aux[screenPixels]; // alpha planes: the alpha value in bits 7:0
    int front;                  // index of the buffer being shown
};

// The host's side: who takes frames, pacing, and counters since grGlideInit.
struct SwapChain {
    VboardPresenter presenter;
    void* presenterUser;
    bool realTime;
    std::chrono::steady_clock::time_point retraceZero; // a 60 Hz retrace happened here
    uint32_t swapCount;
};

static FrameBuffers frameBuffers;
static SwapChain swapChain;
BoardCounters counters;

int physicalRow(int y) { return regs.origin == GR_ORIGIN_LOWER_LEFT ? screenHeight - 1 - y : y; }

uint16_t* renderBufferRow(int physRow) { return &frameBuffers.colour[frameBuffers.front ^ 1][physRow * screenWidth]; }
uint16_t* auxBufferRow(int physRow) { return &frameBuffers.aux[physRow * screenWidth]; }

void resetFrameBuffers()
{
    memset(&frameBuffers, 0, sizeof frameBuffers);
}

void resetBoardCounters()
{
    swapChain.swapCount = 0;
    counters = BoardCounters{};
}

void countPixels(uint32_t n) { counters.pixelsWritten += n; }

void startRetraceClock() { swapChain.retraceZero = std::chrono::steady_clock::now(); }

// One row of 640 pixels, four at a time (the compiler widens the loop further).
static void fillRow(uint16_t* row, uint64_t fourPixels)
{
    for (int x = 0; x < screenWidth; x += 4) memcpy(row + x, &fourPixels, sizeof fourPixels);
}

// Fills the clip window (the whole screen) of the back buffer: the colour, dithered as every
// write is, when RGB writes are on; the alpha when the alpha planes are written. This board
// keeps no depth buffer, so `depth` goes nowhere.
extern "C" void FX_CALL grBufferClear(GrColor_t color, GrAlpha_t alpha, FxU16 depth)
{
    if (!displayIsOpen()) return;
    uint32_t argb = colorToArgb(color);
    uint32_t r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
    if (regs.rgbWrite) {
        for (int row = 0; row < screenHeight; row++) {
            // Rows start at x = 0, a multiple of 4: four dithered pixels make one 64-bit word.
            uint64_t pattern = 0;
            for (int x = 0; x < 4; x++) {
                const DitherLut* lut = ditherLut(writeDitherIndex(row, x));
                pattern |= (uint64_t)(lut->r[r] | lut->g[g] | lut->b[b]) << (16 * x);
            }
            fillRow(renderBufferRow(row), pattern);
        }
    }
    if (regs.auxWrite && regs.depthMode == GR_DEPTHBUFFER_DISABLE) {
        uint64_t pattern = 0x0001000100010001ull * alpha;
        for (int row = 0; row < screenHeight; row++) fillRow(auxBufferRow(row), pattern);
    }
}

// Waits for the interval-th retrace from now on a 60 Hz clock that started at grSstWinOpen.
static void waitForRetraces(int interval)
{
    using namespace std::chrono;
    const nanoseconds period(1000000000ll / 60);
    steady_clock::time_point now = steady_clock::now();
    int64_t passed = (now - swapChain.retraceZero) / period;
    std::this_thread::sleep_until(swapChain.retraceZero + period * (passed + interval));
}

// 0 swaps at once; n >= 1 waits for n retraces (in real time only). The finished back buffer
// becomes the front buffer and goes to the presenter.
extern "C" void FX_CALL grBufferSwap(int swap_interval)
{
    if (!displayIsOpen()) return;
    if (swap_interval < 0) swap_interval = 0;
    if (swap_interval > 255) swap_interval = 255;
    if (swapChain.realTime && swap_interval > 0) waitForRetraces(swap_interval);
    frameBuffers.front ^= 1;
    swapChain.swapCount++;
    if (swapChain.presenter != nullptr)
        swapChain.presenter(swapChain.presenterUser, frameBuffers.colour[frameBuffers.front], swapChain.swapCount);
}

extern "C" void vboardSetPresenter(VboardPresenter presenter, void* user)
{
    swapChain.presenter = presenter;
    swapChain.presenterUser = user;
}

extern "C" int vboardReadFrontBuffer(uint16_t* pixels)
{
    if (!displayIsOpen() || pixels == nullptr) return 0;
    memcpy(pixels, frameBuffers.colour[frameBuffers.front], sizeof frameBuffers.colour[0]);
    return 1;
}

extern "C" void vboardSetRealTime(int on) { swapChain.realTime = on != 0; }
extern "C" uint32_t vboardSwapCount(void) { return swapChain.swapCount; }
extern "C" uint64_t vboardPixelsWritten(void) { return counters.pixelsWritten; }
extern "C" uint64_t vboardFastPixels(void) { return counters.fastPixels; }
