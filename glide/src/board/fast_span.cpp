// The span drawer specialised for the module's state: decal texture, bilinear in both filters,
// wrap in s and t, w = 1 over the triangle, an opaque blend and a dithered write; several
// pixels at a time with the widest vector units the processor has (spanVectors), else one at
// a time. It gives the same pixels as drawSpanGeneric (the tests compare every path); what it
// saves is the per-pixel divide and level of detail, the state switches and the
// channel-by-channel arithmetic.
#include <string.h>

#include "fast_span.h"

bool fastSpanApplies(const BoardRegs& st, const TriangleSetup& tri)
{
    const TmuRegs& tmu = st.tmu0;
    if (!tri.flatW || tmu.source == nullptr) return false;
    if (st.colorCombine != GR_COLORCOMBINE_DECAL_TEXTURE || tmu.texCombine != GR_TEXTURECOMBINE_DECAL) return false;
    if (tmu.minFilter != GR_TEXTUREFILTER_BILINEAR || tmu.magFilter != GR_TEXTUREFILTER_BILINEAR) return false;
    if (tmu.sClamp != GR_TEXTURECLAMP_WRAP || tmu.tClamp != GR_TEXTURECLAMP_WRAP) return false;
    if (!st.rgbWrite || !blendIsReplace(st)) return false;
    // With the alpha planes written, the source alpha (255) must land there as it is.
    if (alphaPlanesWritten(st) && st.alphaSrcFactor != GR_BLEND_ONE) return false;
    return true;
}

FastSpanCache* newFastSpanCache()
{
    FastSpanCache* cache = new FastSpanCache{};
    cache->serial = 0xFFFFFFFFu; // no triangle yet
    return cache;
}

void freeFastSpanCache(FastSpanCache* cache) { delete cache; }

// Only as many lanes as the drawer reads: sixteen from phase 3 on for the AVX-512 drawer, eight
// for the others.
const WordDither& wordDither()
{
    static const WordDither table = [] {
        WordDither made{};
        for (int r = 0; r < 4; r++)
            for (int p = 0; p < 4; p++)
                for (int pixel = 0; pixel < 8; pixel++) {
                    uint16_t* words = made.words[r][p] + 4 * pixel;
                    words[0] = words[1] = words[2] = (uint16_t)ditherValue(r, p + pixel);
                }
        return made;
    }();
    return table;
}

static void fillRowLanes(FastSpanCache& fastTriangle)
{
    const TexelQuad* pool = texturePool();
    int filled = fastTriangle.vectors == vectorsAvx512 ? rowLanes : 12;
    for (int r = 0; r < 4; r++) {
        RowLanes& lanes = fastTriangle.rows[r];
        for (int i = 0; i < filled; i++) {
            const PhaseLevel& L = fastTriangle.cell[r][i & 3];
            lanes.shift[i] = 14 + (int32_t)L.lod;
            lanes.widthShift[i] = (int32_t)L.widthShift;
            lanes.widthMask16[i] = (int32_t)L.widthMask << 4;
            lanes.heightMask16[i] = (int32_t)L.heightMask << 4;
            lanes.base16[i] = (int32_t)(L.quads - pool) << 4; // quads below 2^21
            lanes.halfTexel[i] = 128 << (10 + L.lod);
            lanes.widthScale[i] = 1 << L.widthShift;
        }
        bool same = lanes.shift[1] == lanes.shift[0] && lanes.shift[2] == lanes.shift[0] && lanes.shift[3] == lanes.shift[0];
        lanes.sameShift = same ? lanes.shift[0] : -1;
    }
}

static void fillLaneOffsets(FastSpanCache& fastTriangle, const TriangleSetup& tri)
{
    for (int i = 0; i < 8; i++) {
        fastTriangle.sOffset[i] = (uint32_t)((uint64_t)i * (uint64_t)tri.dSowDx);
        fastTriangle.tOffset[i] = (uint32_t)((uint64_t)i * (uint64_t)tri.dTowDx);
    }
    fastTriangle.sStep = (uint32_t)((uint64_t)tri.dSowDx * 8);
    fastTriangle.tStep = (uint32_t)((uint64_t)tri.dTowDx * 8);
}

static void prepareTriangle(DrawTarget& target, const TriangleSetup& tri)
{
    const BoardRegs& st = *target.regs;
    const TmuRegs& tmu = st.tmu0;
    FastSpanCache& fastTriangle = *target.fast;
    fastTriangle.serial = tri.serial;
    fastTriangle.colourTop = target.colour;
    fastTriangle.auxTop = alphaPlanesWritten(st) ? target.aux : nullptr;
    // The vector drawers fold the 4x4 dither into their lanes.
    fastTriangle.vectors = st.ditherMode == GR_DITHER_4x4 && wideSpansAllowed() ? spanVectors() : vectorsNone;
    // With w = 1 only the LOD dither (when allowed) moves the level from cell to cell.
    PhaseLevel cell[4][4];
    for (int r = 0; r < 4; r++)
        for (int p = 0; p < 4; p++) {
            if (!tmu.lodDither && (r | p) != 0) {
                cell[r][p] = cell[0][0];
                cell[r][p].dither = ditherLut(writeDitherIndex(st.ditherMode, r, p));
                continue;
            }
            int lod8 = pixelLod8(tmu, tri, tri.oow, r, p);
            int lod = tmu.heldLevel[lod8 >> 8];
            const TextureLevel& level = tmu.source->levels[lod];
            cell[r][p] = PhaseLevel{level.quads, (uint32_t)lod, (uint32_t)level.widthShift, (uint32_t)level.widthMask,
                                    (uint32_t)level.heightMask, ditherLut(writeDitherIndex(st.ditherMode, r, p))};
        }
    // Neighbouring triangles mostly sample the same levels: the rows are rebuilt only when a
    // cell changed. PhaseLevel has no padding, so the bytes compare its fields.
    static_assert(sizeof(PhaseLevel) == 2 * sizeof(void*) + 4 * sizeof(uint32_t), "PhaseLevel without padding");
    bool sameCells = memcmp(cell, fastTriangle.cell, sizeof cell) == 0;
    memcpy(fastTriangle.cell, cell, sizeof cell);
    if (fastTriangle.vectors == vectorsNone) {
        fastTriangle.rowsValid = false;
        return;
    }
    // Filled for another drawer, the rows may hold fewer lanes than this one reads.
    if (!fastTriangle.rowsValid || !sameCells || fastTriangle.rowsFor != fastTriangle.vectors) fillRowLanes(fastTriangle);
    fastTriangle.rowsValid = true;
    fastTriangle.rowsFor = fastTriangle.vectors;
    fillLaneOffsets(fastTriangle, tri);
}

// Two channels' bilinear sums, with 8 fraction bits, in the two 32-bit halves: `taps` is the
// channels' four bytes each as a quad keeps them (little-endian), fs and ft the 4-bit weights.
// The taps are spread into 16-bit lanes, weighed in s (top and bottom pair of both channels at
// once), then into 32-bit lanes and weighed in t; no lane's sum reaches the next.
static inline uint64_t filterChannelPair(uint64_t taps, uint32_t fs, uint32_t ft)
{
    const uint64_t bytes = 0x00FF00FF00FF00FFull, words = 0x0000FFFF0000FFFFull;
    uint64_t inS = (taps & bytes) * (16 - fs) + ((taps >> 8) & bytes) * fs;
    return (inS & words) * (16 - ft) + ((inS >> 16) & words) * ft;
}

static void drawPixelByPixel(const FastSpanCache& fastTriangle, const TriangleSetup& tri, const SpanStart& at, int x0,
                             int x1)
{
    const PhaseLevel* phase = fastTriangle.cell[at.row & 3];
    uint64_t sow = at.sow, tow = at.tow;
    const uint64_t dSow = (uint64_t)tri.dSowDx, dTow = (uint64_t)tri.dTowDx;
    uint16_t* colour = at.colour;
    for (int x = x0; x < x1; x++) {
        const PhaseLevel& L = phase[x & 3];
        uint32_t s = ((uint32_t)(sow >> 10) >> L.lod) - 128; // 24.8 at the level, half a texel back
        uint32_t t = ((uint32_t)(tow >> 10) >> L.lod) - 128;
        uint32_t fs = (s >> 4) & 15, ft = (t >> 4) & 15; // the board's 4-bit weights
        uint32_t sa = (s >> 8) & L.widthMask, ta = (t >> 8) & L.heightMask;
        const TexelQuad& q = L.quads[(ta << L.widthShift) + sa]; // the wrapped taps, side by side
        uint64_t blueGreen, redAlpha;
        memcpy(&blueGreen, q.blue, 8);
        memcpy(&redAlpha, q.red, 8);
        uint64_t bg = filterChannelPair(blueGreen, fs, ft), ra = filterChannelPair(redAlpha, fs, ft);
        colour[x] = (uint16_t)(L.dither->r[(ra >> 8) & 0xFF] | L.dither->g[(bg >> 40) & 0xFF] | L.dither->b[(bg >> 8) & 0xFF]);
        sow += dSow;
        tow += dTow;
    }
    // With the alpha planes written the source alpha, 255, lands there.
    for (int i = x0; at.aux != nullptr && i < x1; i++) at.aux[i] = 255;
}

void drawSpansFast(DrawTarget& target, const TriangleSetup& tri, const RowSpan* spans, size_t count)
{
    const FastSpanCache& fastTriangle = *target.fast;
    if (fastTriangle.serial != tri.serial) prepareTriangle(target, tri);
    switch (fastTriangle.vectors) {
#ifdef BOARD_X86_VECTORS
    case vectorsAvx512: drawSpansAvx512(target, tri, spans, count); return;
    case vectorsAvx2: drawSpansAvx2(target, tri, spans, count); return;
#endif
#ifdef BOARD_SSE41_VECTORS
    case vectorsSse41: drawSpansSse41(target, tri, spans, count); return;
#endif
    default: break;
    }
    for (size_t i = 0; i < count; i++) {
        const RowSpan& span = spans[i];
        drawPixelByPixel(fastTriangle, tri, startSpan(target, tri, span.y, span.x0, span.x1), span.x0, span.x1);
    }
}

void drawSpanFast(DrawTarget& target, const TriangleSetup& tri, int y, int x0, int x1)
{
    RowSpan span = {(uint16_t)y, (uint16_t)x0, (uint16_t)x1};
    drawSpansFast(target, tri, &span, 1);
}
