// Overdraw: a recorded frame is drawn whole, so the board knows every command that will touch a
// pixel before it draws any. When each command writes what it covers whatever the buffer held
// (every write opaque, the alpha planes written by all or by none), a pixel's final value is the
// last covering command's alone: the frame's spans are gathered first, each row is resolved
// from the last command back, and only the pieces no later command covers are drawn. The
// pixels come out as drawing everything in order leaves them, and so do the board's counters.
#include <string.h>

#include <vector>

#include "board_state.h"

// One span of one command on monitor row `row` (Glide row `y`): pixels x0 <= x < x1.
struct CommandSpan {
    uint32_t command;
    uint16_t y, row;
    uint16_t x0, x1;
};

constexpr int rowWords = screenWidth / 64; // 640 pixels, one bit each

struct FrameSpans {
    std::vector<TriangleSetup> setups; // by command
    std::vector<SpanDrawer> drawers;   // by command, null for a clear or a triangle that draws nothing
    std::vector<CommandSpan> spans;    // in command order
    std::vector<CommandSpan> visible;  // the uncovered pieces, last command first
    std::vector<RowSpan> run;          // one triangle's pieces for the fast drawer
    uint32_t collecting;               // the command whose spans the rasterizer is handing on
    BoardCounters counted;             // what drawing every span would have counted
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

// The rasterizer's span drawer while gathering: the span is kept for the command being set up.
static void gatherSpan(DrawTarget& target, const TriangleSetup&, int y, int x0, int x1)
{
    FrameSpans& f = *target.spans;
    int row = physicalRow(*target.regs, y);
    f.spans.push_back(CommandSpan{f.collecting, (uint16_t)y, (uint16_t)row, (uint16_t)x0, (uint16_t)x1});
    f.counted.pixelsWritten += (uint32_t)(x1 - x0);
    if (f.drawers[f.collecting] == drawSpanFast) f.counted.fastPixels += (uint32_t)(x1 - x0);
}

static void gatherSpans(DrawTarget& target, const FrameCommand* commands, size_t count, const BoardRegs* states)
{
    FrameSpans& f = *target.spans;
    f.setups.resize(count);
    f.drawers.assign(count, nullptr);
    f.spans.clear();
    f.counted = BoardCounters{};
    for (size_t i = 0; i < count; i++) {
        const FrameCommand& c = commands[i];
        f.collecting = (uint32_t)i;
        if (c.isClear) {
            for (int row = 0; row < screenHeight; row++)
                f.spans.push_back(CommandSpan{(uint32_t)i, 0, (uint16_t)row, 0, (uint16_t)screenWidth});
            continue;
        }
        target.regs = &states[c.state];
        if (setUpForTarget(target, &c.v[0], &c.v[1], &c.v[2], f.setups[i], &f.drawers[i]))
            rasterizeTriangle(target, f.setups[i], gatherSpan);
    }
}

// The first pixel at or after x, below limit, whose covered bit is `covered`; limit if none.
static int nextPixel(const uint64_t* bits, int x, int limit, bool covered)
{
    while (x < limit) {
        uint64_t word = covered ? bits[x >> 6] : ~bits[x >> 6];
        word &= ~0ull << (x & 63);
        if (word != 0) {
            int found = (x & ~63) + __builtin_ctzll(word);
            return found < limit ? found : limit;
        }
        x = (x & ~63) + 64;
    }
    return limit;
}

// The bits of pixels x0 <= x < x1 in word w of a row.
static uint64_t wordMask(int w, int x0, int x1)
{
    int from = x0 > 64 * w ? x0 - 64 * w : 0, to = x1 < 64 * w + 64 ? x1 - 64 * w : 64;
    uint64_t below = to == 64 ? ~0ull : (1ull << to) - 1;
    return below & (~0ull << from);
}

// How many of pixels x0 <= x < x1 of a row are covered already: none, some or all.
enum Covered { coveredNone, coveredSome, coveredAll };

static Covered coveredIn(const uint64_t* bits, int x0, int x1)
{
    bool any = false, every = true;
    for (int w = x0 >> 6; w <= (x1 - 1) >> 6; w++) {
        uint64_t mask = wordMask(w, x0, x1);
        any |= (bits[w] & mask) != 0;
        every &= (bits[w] & mask) == mask;
    }
    return every ? coveredAll : any ? coveredSome : coveredNone;
}

static void markCovered(uint64_t* bits, int x0, int x1)
{
    for (int w = x0 >> 6; w <= (x1 - 1) >> 6; w++) bits[w] |= wordMask(w, x0, x1);
}

// From the last span back: the pieces of each span that no later command covers.
static void resolveVisible(FrameSpans& f)
{
    memset(f.covered, 0, sizeof f.covered);
    f.visible.clear();
    for (size_t k = f.spans.size(); k-- > 0;) {
        const CommandSpan& s = f.spans[k];
        uint64_t* bits = f.covered[s.row];
        Covered was = coveredIn(bits, s.x0, s.x1);
        if (was == coveredAll) continue;
        if (was == coveredNone) {
            f.visible.push_back(s);
        } else {
            for (int x = s.x0; x < s.x1;) {
                int start = nextPixel(bits, x, s.x1, false);
                if (start >= s.x1) break;
                int end = nextPixel(bits, start, s.x1, true);
                f.visible.push_back(CommandSpan{s.command, s.y, s.row, (uint16_t)start, (uint16_t)end});
                x = end;
            }
        }
        markCovered(bits, s.x0, s.x1);
    }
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
    gatherSpans(target, commands, count, states);
    resolveVisible(f);
    // In command order again, so that each triangle's pieces come together.
    BoardCounters before = target.counters;
    for (size_t k = f.visible.size(); k-- > 0;) {
        const CommandSpan& s = f.visible[k];
        const FrameCommand& c = commands[s.command];
        target.regs = &states[c.state];
        if (c.isClear) {
            clearPiece(target, c.argb, c.alpha, s.row, s.x0, s.x1);
        } else if (f.drawers[s.command] == drawSpanFast) {
            // The triangle's pieces go to the fast drawer together.
            f.run.clear();
            for (; k < f.visible.size() && f.visible[k].command == s.command; k--)
                f.run.push_back(RowSpan{f.visible[k].y, f.visible[k].x0, f.visible[k].x1});
            k++;
            drawSpansFast(target, f.setups[s.command], f.run.data(), f.run.size());
        } else {
            f.drawers[s.command](target, f.setups[s.command], s.y, s.x0, s.x1);
        }
    }
    // The covered pixels count as drawn, as on a board that drew them.
    target.counters.pixelsWritten = before.pixelsWritten + f.counted.pixelsWritten;
    target.counters.fastPixels = before.fastPixels + f.counted.fastPixels;
}
