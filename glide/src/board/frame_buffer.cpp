// The frame buffer: two RGB565 colour buffers and the aux buffer, the clear, the swap with its
// retrace pacing, the finisher and presenter that take finished frames, and the front-buffer read.
#include <string.h>

#include <atomic>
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
    VboardFinisher finisher;
    void* finisherUser;
    bool realTime;
    std::chrono::steady_clock::time_point retraceZero; // a 60 Hz retrace happened here
    uint32_t swapCount;
};

static FrameBuffers frameBuffers;
static SwapChain swapChain;

// The board's totals since grGlideInit; workers add theirs as they finish frames.
static std::atomic<uint64_t> pixelsWrittenTotal, fastPixelsTotal;

// The host thread drawing into the board's own buffers, under the state its calls left.
static DrawTarget host = {&regs, nullptr, nullptr, {}, nullptr, 0, nullptr};

bool alphaPlanesWritten(const BoardRegs& st) { return st.auxWrite && st.depthMode == GR_DEPTHBUFFER_DISABLE; }

DrawTarget& hostTarget()
{
    if (host.fast == nullptr) host.fast = newFastSpanCache(); // kept for the library's life
    host.regs = &regs;
    host.colour = frameBuffers.colour[frameBuffers.front ^ 1];
    host.aux = frameBuffers.aux;
    return host;
}

const uint16_t* boardFrontBuffer() { return frameBuffers.colour[frameBuffers.front]; }
uint16_t* boardBuffer(int which) { return which == 2 ? frameBuffers.aux : frameBuffers.colour[frameBuffers.front ^ which]; }
void flipBoardBuffers() { frameBuffers.front ^= 1; }

void resetFrameBuffers()
{
    memset(&frameBuffers, 0, sizeof frameBuffers);
}

void resetBoardCounters()
{
    swapChain.swapCount = 0;
    pixelsWrittenTotal = 0;
    fastPixelsTotal = 0;
}

void flushCounters(DrawTarget& target)
{
    pixelsWrittenTotal.fetch_add(target.counters.pixelsWritten, std::memory_order_relaxed);
    fastPixelsTotal.fetch_add(target.counters.fastPixels, std::memory_order_relaxed);
    target.counters = BoardCounters{};
}

void startRetraceClock() { swapChain.retraceZero = std::chrono::steady_clock::now(); }

// One row of 640 pixels, four at a time (the compiler widens the loop further).
static void fillRow(uint16_t* row, uint64_t fourPixels)
{
    for (int x = 0; x < screenWidth; x += 4) memcpy(row + x, &fourPixels, sizeof fourPixels);
}

// The cleared colour of monitor row `row`, dithered as every write is: pixels x & 3 = 0..3 in
// one 64-bit word (rows start at x = 0, a multiple of 4).
static uint64_t clearPattern(const BoardRegs& st, uint32_t argb, int row)
{
    uint32_t r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
    uint64_t pattern = 0;
    for (int x = 0; x < 4; x++) {
        const DitherLut* lut = ditherLut(writeDitherIndex(st.ditherMode, row, x));
        pattern |= (uint64_t)(lut->r[r] | lut->g[g] | lut->b[b]) << (16 * x);
    }
    return pattern;
}

// Fills the clip window (the whole screen) of the target's back buffer: the colour when RGB
// writes are on; the alpha when the alpha planes are written. This board keeps no depth
// buffer, so a depth value goes nowhere.
void clearTarget(DrawTarget& target, uint32_t argb, GrAlpha_t alpha)
{
    const BoardRegs& st = *target.regs;
    if (st.rgbWrite)
        for (int row = 0; row < screenHeight; row++) fillRow(target.colour + row * screenWidth, clearPattern(st, argb, row));
    if (alphaPlanesWritten(st)) {
        uint64_t pattern = 0x0001000100010001ull * alpha;
        for (int row = 0; row < screenHeight; row++) fillRow(target.aux + row * screenWidth, pattern);
    }
}

void clearPiece(DrawTarget& target, uint32_t argb, GrAlpha_t alpha, int row, int x0, int x1)
{
    const BoardRegs& st = *target.regs;
    if (st.rgbWrite) {
        uint64_t pattern = clearPattern(st, argb, row);
        uint16_t* colour = target.colour + row * screenWidth;
        for (int x = x0; x < x1; x++) colour[x] = (uint16_t)(pattern >> (16 * (x & 3)));
    }
    if (alphaPlanesWritten(st)) {
        uint16_t* aux = target.aux + row * screenWidth;
        for (int x = x0; x < x1; x++) aux[x] = alpha;
    }
}

extern "C" void FX_CALL grBufferClear(GrColor_t color, GrAlpha_t alpha, FxU16 depth)
{
    (void)depth;
    if (!displayIsOpen()) return;
    uint32_t argb = colorToArgb(regs.colorFormat, color);
    if (recordClear(argb, alpha)) return;
    clearTarget(hostTarget(), argb, alpha);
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

void waitForSwapInterval(int interval)
{
    if (swapChain.realTime && interval > 0) waitForRetraces(interval);
}

uint32_t countSwap() { return ++swapChain.swapCount; }

void finishFrame(const uint16_t* pixels, uint32_t frameNumber)
{
    if (swapChain.finisher != nullptr) swapChain.finisher(swapChain.finisherUser, pixels, frameNumber);
}

void presentFrame(const uint16_t* pixels, uint32_t frameNumber)
{
    if (swapChain.presenter != nullptr) swapChain.presenter(swapChain.presenterUser, pixels, frameNumber);
}

// The back buffer the host thread drew becomes the front buffer and goes to the host.
void presentHostFrame()
{
    frameBuffers.front ^= 1;
    uint32_t number = countSwap();
    finishFrame(frameBuffers.colour[frameBuffers.front], number);
    presentFrame(frameBuffers.colour[frameBuffers.front], number);
}

// 0 swaps at once; n >= 1 waits for n retraces (in real time only). The finished frame goes to
// the host: at once when the host thread drew it, from a worker in frame-parallel mode.
extern "C" void FX_CALL grBufferSwap(int swap_interval)
{
    if (!displayIsOpen()) return;
    if (swap_interval < 0) swap_interval = 0;
    if (swap_interval > 255) swap_interval = 255;
    waitForSwapInterval(swap_interval);
    swapFrame();
}

// The host's callbacks are not changed under a worker that is calling them.
extern "C" void vboardSetPresenter(VboardPresenter presenter, void* user)
{
    waitForFrames();
    swapChain.presenter = presenter;
    swapChain.presenterUser = user;
}

extern "C" void vboardSetFinisher(VboardFinisher finisher, void* user)
{
    waitForFrames();
    swapChain.finisher = finisher;
    swapChain.finisherUser = user;
}

extern "C" int vboardReadFrontBuffer(uint16_t* pixels)
{
    if (!displayIsOpen() || pixels == nullptr) return 0;
    waitForFrames(); // the front buffer is the last frame swapped, drawn
    drawUnseenFrames();
    memcpy(pixels, frontPixels(), sizeof frameBuffers.colour[0]);
    return 1;
}

extern "C" void vboardSetRealTime(int on) { swapChain.realTime = on != 0; }
extern "C" uint32_t vboardSwapCount(void) { return swapChain.swapCount; }
extern "C" uint64_t vboardPixelsWritten(void) { return pixelsWrittenTotal.load(std::memory_order_relaxed); }
extern "C" uint64_t vboardFastPixels(void) { return fastPixelsTotal.load(std::memory_order_relaxed); }
