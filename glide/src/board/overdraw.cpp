// Overdraw: a recorded frame is drawn whole, so the board knows every command that will touch a
// pixel before it draws any. When each command writes what it covers whatever the buffer held
// (every write opaque, the alpha planes written by all or by none), a pixel's final value is the
// last covering command's alone. So the commands are drawn from the last back: each row keeps
// a mask of the pixels already drawn, and a command draws only the pieces of its spans outside
// it. The pieces never overlap, so the order they are drawn in leaves the pixels as drawing
// everything in order does; the board's counters count every span's pixels as before.
#include <string.h>

#include <vector>

#include "board_state.h"

constexpr int rowWords = screenWidth / 64; // 640 pixels, one bit each

struct FrameSpans {
    std::vector<RowSpan> pieces; // the uncovered pieces of the triangle being drawn
    SpanDrawer drawer;           // the triangle's span drawer
    BoardCounters counted;       // what drawing every span would have counted
    uint64_t covered[screenHeight][rowWords];
};

void freeFrameSpans(FrameSpans* spans) { delete spans; }

// Whether a pixel's final value is the last covering command's whatever came before it.
static bool overdrawSkippable(const FrameCommand* commands, size_t count, const BoardRegs* states)
{
    if (count == 0) return false;
    bool alphaPlanes = alphaPlanesWritten(states[commands[0].state]);
    for (size_t i = 0; i < count; i++) {
        const BoardRegs& st = states[commands[i].state];
        if (!st.rgbWrite || alphaPlanesWritten(st) != alphaPlanes) return false;
        if (commands[i].isClear) continue;
        // The colour must not depend on the buffer's, nor the written alpha on the planes'.
        if (!blendIsReplace(st)) return false;
        if (alphaPlanes && st.alphaDstFactor == GR_BLEND_ONE) return false;
    }
    return true;
}

// The bits of pixels x0 <= x < x1 in word w of a row.
static uint64_t wordMask(int w, int x0, int x1)
{
    int from = x0 > 64 * w ? x0 - 64 * w : 0, to = x1 < 64 * w + 64 ? x1 - 64 * w : 64;
    uint64_t below = to == 64 ? ~0ull : (1ull << to) - 1;
    return below & (~0ull << from);
}

// The pieces of pixels x0 <= x < x1 of monitor row `row` that nothing drawn so far covers,
// handed to `take` in order; the whole span is covered afterwards. One pass over the row's
// words: each word's uncovered bits are marked and walked run by run, a run that reaches the
// word's top carried into the next.
template <typename Take>
static void takeUncovered(FrameSpans& f, int row, int x0, int x1, Take take)
{
    uint64_t* bits = f.covered[row];
    int start = -1; // the first pixel of the piece being walked, or -1
    for (int w = x0 >> 6; w <= (x1 - 1) >> 6; w++) {
        uint64_t mask = wordMask(w, x0, x1);
        uint64_t open = ~bits[w] & mask;
        bits[w] |= mask;
        int bit = 0;
        for (;;) {
            if (start < 0) {
                if (open == 0) break;
                bit = __builtin_ctzll(open);
                start = 64 * w + bit;
            }
            uint64_t closed = ~open & (~0ull << bit); // from the piece on, what ends it
            if (closed == 0) break;                   // it runs on into the next word
            int end = __builtin_ctzll(closed);
            take(start, 64 * w + end);
            start = -1;
            open &= ~0ull << end;
        }
    }
    if (start >= 0) take(start, x1);
}

// The rasterizer's span drawers: the fast one's triangles keep the span's uncovered pieces for
// the drawer to take all at once; the generic one's draw them now.
static void takeSpanPieces(DrawTarget& target, const TriangleSetup&, int y, int x0, int x1)
{
    FrameSpans& f = *target.spans;
    f.counted.pixelsWritten += (uint32_t)(x1 - x0);
    f.counted.fastPixels += (uint32_t)(x1 - x0);
    takeUncovered(f, physicalRow(*target.regs, y), x0, x1,
                  [&](int start, int end) { f.pieces.push_back(RowSpan{(uint16_t)y, (uint16_t)start, (uint16_t)end}); });
}

static void drawSpanPieces(DrawTarget& target, const TriangleSetup& tri, int y, int x0, int x1)
{
    FrameSpans& f = *target.spans;
    f.counted.pixelsWritten += (uint32_t)(x1 - x0);
    takeUncovered(f, physicalRow(*target.regs, y), x0, x1, [&](int start, int end) { f.drawer(target, tri, y, start, end); });
}

static void drawTriangleVisible(DrawTarget& target, const FrameCommand& c)
{
    FrameSpans& f = *target.spans;
    TriangleSetup setup;
    if (!setUpForTarget(target, &c.v[0], &c.v[1], &c.v[2], setup, &f.drawer)) return;
    f.pieces.clear();
    rasterizeTriangle(target, setup, f.drawer == drawSpanFast ? takeSpanPieces : drawSpanPieces);
    if (!f.pieces.empty()) drawSpansFast(target, setup, f.pieces.data(), f.pieces.size());
}

static void clearVisible(DrawTarget& target, const FrameCommand& c)
{
    FrameSpans& f = *target.spans;
    for (int row = 0; row < screenHeight; row++)
        takeUncovered(f, row, 0, screenWidth, [&](int start, int end) { clearPiece(target, c.argb, c.alpha, row, start, end); });
}

void drawFrameCommands(DrawTarget& target, const FrameCommand* commands, size_t count, const BoardRegs* states)
{
    if (!overdrawSkippable(commands, count, states)) {
        for (size_t i = 0; i < count; i++) {
            const FrameCommand& c = commands[i];
            target.regs = &states[c.state];
            if (c.isClear) clearTarget(target, c.argb, c.alpha);
            else drawTriangle(target, &c.v[0], &c.v[1], &c.v[2]);
        }
        return;
    }
    if (target.spans == nullptr) target.spans = new FrameSpans;
    FrameSpans& f = *target.spans;
    memset(f.covered, 0, sizeof f.covered);
    f.counted = BoardCounters{};
    BoardCounters before = target.counters;
    for (size_t i = count; i-- > 0;) {
        const FrameCommand& c = commands[i];
        target.regs = &states[c.state];
        if (c.isClear) clearVisible(target, c);
        else drawTriangleVisible(target, c);
    }
    // The covered pixels count as drawn, as on a board that drew them.
    target.counters.pixelsWritten = before.pixelsWritten + f.counted.pixelsWritten;
    target.counters.fastPixels = before.fastPixels + f.counted.fastPixels;
}
