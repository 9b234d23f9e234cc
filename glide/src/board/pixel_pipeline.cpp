// The pixel pipeline, one readable stage at a time: texture fetch, texture combine, colour
// combine, alpha blend, dither to RGB565, colour mask and write. drawSpanGeneric runs it for
// every pixel of a span under any state the board supports.
#include "board_state.h"

struct PipelineTables {
    bool built;
    DitherLut dither[17]; // 16 cells of the matrix, then plain truncation
};

static PipelineTables tables;

// 4x4 ordered dither, indexed [physical row & 3][x & 3]: the row after the origin flip.
static const uint8_t dither4x4[4][4] = {
    {0, 8, 2, 10},
    {12, 4, 14, 6},
    {3, 11, 1, 9},
    {15, 7, 13, 5},
};

// 2x2: emulators disagree on this matrix; ours is the more recent of the two published.
static const uint8_t dither2x2[2][2] = {
    {8, 10},
    {11, 9},
};

void buildPipelineTables()
{
    if (tables.built) return;
    for (int d = 0; d < 16; d++) {
        DitherLut& lut = tables.dither[d];
        for (uint32_t v = 0; v < 256; v++) {
            // 8 bits to 5 or 6 with dither value d, as the hardware rounds.
            uint32_t r5 = (2 * v - (v >> 4) + (v >> 7) + (uint32_t)d) >> 4;
            uint32_t g6 = (4 * v - (v >> 4) + (v >> 6) + (uint32_t)d) >> 4;
            lut.r[v] = (uint16_t)(r5 << 11);
            lut.g[v] = (uint16_t)(g6 << 5);
            lut.b[v] = (uint16_t)r5;
        }
    }
    DitherLut& plain = tables.dither[noDitherIndex];
    for (uint32_t v = 0; v < 256; v++) {
        plain.r[v] = (uint16_t)((v >> 3) << 11);
        plain.g[v] = (uint16_t)((v >> 2) << 5);
        plain.b[v] = (uint16_t)(v >> 3);
    }
    tables.built = true;
}

int ditherValue(int physRow, int x) { return dither4x4[physRow & 3][x & 3]; }

int writeDitherIndex(int ditherMode, int physRow, int x)
{
    switch (ditherMode) {
    case GR_DITHER_4x4: return dither4x4[physRow & 3][x & 3];
    case GR_DITHER_2x2: return dither2x2[physRow & 1][x & 1];
    default: return noDitherIndex;
    }
}

const DitherLut* ditherLut(int index) { return &tables.dither[index]; }

// GrColor_t arguments in the format chosen at grSstWinOpen, turned to 0xAARRGGBB.
uint32_t colorToArgb(int colorFormat, GrColor_t c)
{
    switch (colorFormat) {
    case GR_COLORFORMAT_ABGR: return (c & 0xFF00FF00u) | ((c >> 16) & 0xFF) | ((c & 0xFF) << 16);
    case GR_COLORFORMAT_RGBA: return (c >> 8) | (c << 24);
    case GR_COLORFORMAT_BGRA:
        return ((c & 0xFF) << 24) | ((c >> 8) & 0xFF) << 16 | ((c >> 16) & 0xFF) << 8 | (c >> 24);
    default: return c;
    }
}

static uint32_t channel(uint32_t argb, int shift) { return (argb >> shift) & 0xFF; }
static uint32_t clamp255(int64_t v) { return v < 0 ? 0 : v > 255 ? 255 : (uint32_t)v; }

// Iterated colour on SST-1 is not clamped: an integer part just below 0 reads as 0, one of
// exactly 256 as 255, anything else keeps its low 8 bits. value is 52.12.
static uint32_t iteratedChannel(int64_t value)
{
    uint32_t integer = (uint32_t)(value >> 12) & 0xFFF;
    if (integer == 0xFFF) return 0;
    if (integer == 0x100) return 255;
    return integer & 0xFF;
}

// TMU0's output from its own texel; there is no upstream unit, so "other" is 0.
static uint32_t textureCombine(const BoardRegs& st, uint32_t local)
{
    switch (st.tmu0.texCombine) {
    case GR_TEXTURECOMBINE_DECAL: return local;
    case GR_TEXTURECOMBINE_ADD: return local; // other (0) + local
    case GR_TEXTURECOMBINE_ONE: return 0xFFFFFFFFu;
    case GR_TEXTURECOMBINE_OTHER:    // other alone
    case GR_TEXTURECOMBINE_MULTIPLY: // other x local
    case GR_TEXTURECOMBINE_SUBTRACT: // other - local, clamped at 0
    case GR_TEXTURECOMBINE_ZERO:
    default: return 0;
    }
}

// value x factor as the combine unit multiplies: (value x (f + 1)) >> 8, so 255 is identity.
static uint32_t scaleChannel(uint32_t value, uint32_t factor) { return (value * (factor + 1)) >> 8; }

static uint32_t scaleRgb(uint32_t a, uint32_t b)
{
    uint32_t r = scaleChannel(channel(a, 16), channel(b, 16));
    uint32_t g = scaleChannel(channel(a, 8), channel(b, 8));
    uint32_t bl = scaleChannel(channel(a, 0), channel(b, 0));
    return (r << 16) | (g << 8) | bl;
}

// The colour combine (RGB only; alpha comes from the alpha combine, the constant colour).
static uint32_t colorCombine(const BoardRegs& st, uint32_t tex, uint32_t iterated)
{
    uint32_t cc = st.constantColor & 0xFFFFFF;
    switch (st.colorCombine) {
    case GR_COLORCOMBINE_ZERO: return 0;
    case GR_COLORCOMBINE_CCRGB: return cc;
    case GR_COLORCOMBINE_ITRGB: return iterated;
    case 3: return cc; // ITRGB_DELTA0: flat, from the constant colour
    case GR_COLORCOMBINE_DECAL_TEXTURE: return tex & 0xFFFFFF;
    case 5: return scaleRgb(tex, cc);       // TEXTURE_TIMES_CCRGB
    case 6: return scaleRgb(tex, iterated); // TEXTURE_TIMES_ITRGB
    case GR_COLORCOMBINE_ONE: return 0xFFFFFF;
    default: return tex & 0xFFFFFF;
    }
}

// Blend scale for one channel (0 .. 256): source alpha sa, destination alpha da, the other
// side's colour channel for the colour factors.
static uint32_t blendScale(int factor, bool isSource, uint32_t sa, uint32_t da, uint32_t otherColor, uint32_t ownColor)
{
    switch (factor) {
    case GR_BLEND_ZERO: return 0;
    case GR_BLEND_SRC_ALPHA: return sa + 1;
    case GR_BLEND_SRC_COLOR: return otherColor + 1; // DST_COLOR as a source factor, SRC_COLOR as a destination factor
    case GR_BLEND_DST_ALPHA: return da + 1;
    case GR_BLEND_ONE: return 256;
    case GR_BLEND_ONE_MINUS_SRC_ALPHA: return 256 - sa;
    case GR_BLEND_ONE_MINUS_SRC_COLOR: return 256 - otherColor;
    case GR_BLEND_ONE_MINUS_DST_ALPHA: return 256 - da;
    case GR_BLEND_ALPHA_SATURATE:
        // As a source factor min(sa, 1 - da); as a destination factor the pre-fog colour, which
        // without fog is the source colour itself.
        if (isSource) return (sa < 255 - da ? sa : 255 - da) + 1;
        return ownColor + 1;
    default: return 0; // reserved
    }
}

bool blendIsReplace(const BoardRegs& st)
{
    uint32_t sa = st.constantColor >> 24;
    bool srcWhole = st.rgbSrcFactor == GR_BLEND_ONE || (st.rgbSrcFactor == GR_BLEND_SRC_ALPHA && sa == 255);
    // A destination scale of 1 adds dst/256 < 1: nothing after the shift.
    bool dstNone = st.rgbDstFactor == GR_BLEND_ZERO || (st.rgbDstFactor == GR_BLEND_ONE_MINUS_SRC_ALPHA && sa == 255);
    return srcWhole && dstNone;
}

static uint32_t expand5(uint32_t v) { return (v << 3) | (v >> 2); }
static uint32_t expand6(uint32_t v) { return (v << 2) | (v >> 4); }

// result = clamp((src x Fs + dst x Fd) >> 8) per channel. The destination is read back by bit
// replication with the 4x4 dither taken out again first ("dither subtract"; how much the
// hardware takes out is not published, this board takes the dither's own share: d/2 of an
// 8-bit step on red and blue, d/4 on green).
static uint32_t alphaBlend(const BoardRegs& st, uint32_t src, uint32_t sa, uint16_t dst565, uint32_t da, int d)
{
    int subRb = st.ditherMode == GR_DITHER_4x4 ? d >> 1 : 0;
    int subG = st.ditherMode == GR_DITHER_4x4 ? d >> 2 : 0;
    int64_t dr = (int64_t)expand5(dst565 >> 11) - subRb;
    int64_t dg = (int64_t)expand6((dst565 >> 5) & 0x3F) - subG;
    int64_t db = (int64_t)expand5(dst565 & 0x1F) - subRb;
    uint32_t dst[3] = {clamp255(dr), clamp255(dg), clamp255(db)};
    uint32_t out = 0;
    for (int i = 0; i < 3; i++) {
        int shift = 16 - 8 * i;
        uint32_t s = channel(src, shift);
        uint32_t fs = blendScale(st.rgbSrcFactor, true, sa, da, dst[i], s);
        uint32_t fd = blendScale(st.rgbDstFactor, false, sa, da, s, dst[i]);
        out |= clamp255(((int64_t)s * fs + (int64_t)dst[i] * fd) >> 8) << shift;
    }
    return out;
}

// The perspective divide: s in 24.8 = floor((s/w in 46.18) * 2^20 / (1/w in 34.30)), for
// oow > 0, pinned to +-2^50. Split into whole and remainder so that 64 bits suffice (i686 has no
// 128-bit integers); exact while oow <= 2^40 (w >= 1/1024), coarser beyond.
static int64_t perspectiveDivide(int64_t sow, int64_t oow)
{
    while (oow > (1ll << 40)) {
        sow >>= 1;
        oow >>= 1;
    }
    int64_t q = sow / oow, r = sow % oow;
    if (r < 0) {
        q -= 1;
        r += oow;
    }
    const int64_t limit = 1ll << 30; // whole texels: beyond this the pinned result is reached
    if (q >= limit) return 1ll << 50;
    if (q < -limit) return -(1ll << 50);
    return q * (1ll << 20) + (r << 20) / oow; // r < 2^40: r << 20 stays below 2^60
}

void drawSpanGeneric(DrawTarget& target, const TriangleSetup& tri, int y, int x0, int x1)
{
    const BoardRegs& st = *target.regs;
    int row = physicalRow(st, y);
    uint16_t* colour = target.colour + row * screenWidth;
    uint16_t* aux = target.aux + row * screenWidth;
    int64_t dx = x0 - tri.refX, dy = y - tri.refY;
    int64_t sow = tri.sow + dx * tri.dSowDx + dy * tri.dSowDy;
    int64_t tow = tri.tow + dx * tri.dTowDx + dy * tri.dTowDy;
    int64_t oow = tri.oow + dx * tri.dOowDx + dy * tri.dOowDy;
    int64_t rgba[4];
    for (int c = 0; c < 4; c++) rgba[c] = tri.rgba[c] + dx * tri.dRgbaDx[c] + dy * tri.dRgbaDy[c];
    // The alpha planes hold alpha when they are written and there is no depth buffer.
    bool alphaPlanes = alphaPlanesWritten(st);

    for (int x = x0; x < x1; x++) {
        // 1. Texture fetch: s = (s/w)/(1/w), 24.8 level-0 texels; a w behind the eye reads 0.
        int64_t s8 = 0, t8 = 0;
        if (oow > 0) {
            s8 = perspectiveDivide(sow, oow);
            t8 = perspectiveDivide(tow, oow);
        }
        int lod8 = pixelLod8(st.tmu0, tri, oow, row, x);
        uint32_t texel = sampleTexture(st.tmu0, s8, t8, lod8);
        // 2. Texture combine, 3. colour combine; alpha is the constant colour's.
        uint32_t tex = textureCombine(st, texel);
        uint32_t iterated = (iteratedChannel(rgba[0]) << 16) | (iteratedChannel(rgba[1]) << 8) | iteratedChannel(rgba[2]);
        uint32_t src = colorCombine(st, tex, iterated);
        uint32_t sa = st.constantColor >> 24;
        // 4. Alpha blend with what the buffer holds.
        int d = ditherValue(row, x);
        uint32_t da = alphaPlanes ? (aux[x] & 0xFF) : 255;
        uint32_t blended = alphaBlend(st, src, sa, colour[x], da, d);
        uint32_t outAlpha = clamp255((int64_t)(sa * (st.alphaSrcFactor == GR_BLEND_ONE ? 256 : 0) +
                                               da * (st.alphaDstFactor == GR_BLEND_ONE ? 256 : 0)) >> 8);
        // 5. Dither to 565, 6. colour mask and write.
        if (st.rgbWrite) {
            const DitherLut* lut = ditherLut(writeDitherIndex(st.ditherMode, row, x));
            colour[x] = (uint16_t)(lut->r[channel(blended, 16)] | lut->g[channel(blended, 8)] | lut->b[channel(blended, 0)]);
        }
        if (alphaPlanes) aux[x] = (uint16_t)outAlpha;

        sow += tri.dSowDx;
        tow += tri.dTowDx;
        oow += tri.dOowDx;
        for (int c = 0; c < 4; c++) rgba[c] += tri.dRgbaDx[c];
    }
    if (st.rgbWrite || alphaPlanes) target.counters.pixelsWritten += (uint32_t)(x1 - x0);
}
