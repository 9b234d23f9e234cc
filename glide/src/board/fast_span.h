// The specialised span drawer's records, shared by its one-pixel drawer (fast_span.cpp) and its
// vector drawers, one file an instruction set (fast_span_sse41.cpp, fast_span_avx2.cpp,
// fast_span_avx512.cpp). Each vector drawer gives the pixels of the one-pixel loop, lane by lane.
#pragma once

#include "board_state.h"

// Where each vector drawer is built: the x86 ones wherever the compiler targets x86 (each
// function names its instruction set, and runs only where spanVectors found it); the SSE4.1 one
// also in the page, whose build turns SSE4.1 into WebAssembly's 128-bit vectors.
#if defined(__x86_64__) || defined(__i386__)
#define BOARD_X86_VECTORS 1
#define BOARD_SSE41_VECTORS 1
#elif defined(__wasm_simd128__) && defined(__SSE4_1__)
#define BOARD_SSE41_VECTORS 1
#endif

// What the pixels of one dither cell sample: with w = 1 the level of detail changes only with
// the 4x4 dither, so a triangle has at most sixteen (row & 3, x & 3) cases, worked out once.
struct PhaseLevel {
    const TexelQuad* quads;
    uint32_t lod;        // right shift from level-0 s, t to this level
    uint32_t widthShift;
    uint32_t widthMask, heightMask;
    const DitherLut* dither;
};

// One row phase's lanes for the vector drawers, in the form they use them, each field 20
// entries long: the four cells of x & 3, five times over, so that the lanes of a span
// starting at x0 are the sixteen (or eight, or four) entries from x0 & 3 on. Worked out once a triangle
// (and only when a cell changed), so that a span only loads them.
constexpr int rowLanes = 20;
struct RowLanes {
    int32_t shift[rowLanes];        // 14 + lod: right shift from s/w to the level's s >> 4
    int32_t widthShift[rowLanes];   // log2 of the level's width
    int32_t widthMask16[rowLanes];  // (width - 1) << 4
    int32_t heightMask16[rowLanes]; // (height - 1) << 4
    int32_t base16[rowLanes];       // byte offset of the level in the texture pool (below 2^25)
    int32_t halfTexel[rowLanes];    // 128 << (10 + lod): half a texel at the level, in s/w units
    int32_t widthScale[rowLanes];   // 1 << widthShift, for drawers without per-lane shifts
    int32_t sameShift;              // shift[], when the four cells share it; -1 otherwise
};

// The fast drawer's view of the triangle being drawn, made at its first span; one a DrawTarget.
struct FastSpanCache {
    uint32_t serial;        // TriangleSetup::serial it was made for
    SpanVectors vectors;    // the vector drawer that draws it, or vectorsNone
    uint16_t* colourTop;    // row 0 of the back buffer
    uint16_t* auxTop;       // row 0 of the alpha planes, null when they are not written
    PhaseLevel cell[4][4];  // [row & 3][x & 3]
    bool rowsValid;         // rows[] were filled from cell[] as it stands
    SpanVectors rowsFor;    // for this drawer
    alignas(64) RowLanes rows[4]; // [row & 3]
    // i ds/w and i dt/w for lanes i = 0..7, and 8 ds/w, 8 dt/w: their low 32 bits, all the
    // vector drawers carry (exact for every bit used: see the drawers' first pass).
    alignas(32) uint32_t sOffset[8], tOffset[8];
    uint32_t sStep, tStep;
};

// Where span x0 <= x < x1 of Glide row y starts: its buffers' rows and s/w, t/w at x0. The
// span's pixels are counted by startSpan, whichever way they are then drawn.
struct SpanStart {
    int row;          // monitor row
    uint16_t* colour; // the row in the back buffer
    uint16_t* aux;    // the row in the alpha planes, or null
    uint64_t sow, tow;
};

// Every drawer starts each span here, inlined into its loop: it runs once a span, and the
// sphere's spans are short.
inline SpanStart startSpan(DrawTarget& target, const TriangleSetup& tri, int y, int x0, int x1)
{
    const FastSpanCache& fastTriangle = *target.fast;
    SpanStart at;
    at.row = physicalRow(*target.regs, y);
    at.colour = fastTriangle.colourTop + at.row * screenWidth;
    at.aux = fastTriangle.auxTop != nullptr ? fastTriangle.auxTop + at.row * screenWidth : nullptr;
    int64_t dx = x0 - tri.refX, dy = y - tri.refY;
    // 46.18 s/w and t/w; with w = 1, s in 24.8 is s/w >> 10. Only the low 16 bits of s matter
    // once wrapped (see the vector drawers' first pass), so their per-pixel work is done in 32 bits.
    at.sow = (uint64_t)(tri.sow + dx * tri.dSowDx + dy * tri.dSowDy);
    at.tow = (uint64_t)(tri.tow + dx * tri.dTowDx + dy * tri.dTowDy);
    target.counters.pixelsWritten += (uint32_t)(x1 - x0);
    target.counters.fastPixels += (uint32_t)(x1 - x0);
    return at;
}

#pragma GCC visibility push(hidden)

// For a group starting in a row of phase r (row & 3) at column phase p (x & 3), the 4x4 dither
// value of each of its pixels in the blue, green and red words the second pass gives them
// (alpha 0): pixel i in words 4i .. 4i + 3. The same for every triangle, so made once; the
// SSE4.1 and AVX-512 drawers read it (aligned for either's loads).
struct WordDither {
    typedef uint16_t Row[4][32]; // [p][word]
    alignas(64) Row words[4];    // [r]
};
const WordDither& wordDither();

// The vector drawers: the spans of one triangle, prepared in target.fast. Each is built only
// where its instruction set can be named to the compiler; fast_span.cpp calls the one chosen.
void drawSpansSse41(DrawTarget& target, const TriangleSetup& tri, const RowSpan* spans, size_t count);
void drawSpansAvx2(DrawTarget& target, const TriangleSetup& tri, const RowSpan* spans, size_t count);
void drawSpansAvx512(DrawTarget& target, const TriangleSetup& tri, const RowSpan* spans, size_t count);

#pragma GCC visibility pop
