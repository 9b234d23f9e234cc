// The span drawer specialised for the module's state: decal texture, bilinear in both filters,
// wrap in s and t, w = 1 over the triangle, an opaque blend and a dithered write. It gives the
// same pixels as drawSpanGeneric (the tests compare the two); what it saves is the per-pixel
// divide, the state switches and the channel-by-channel arithmetic.
#include "board_state.h"

bool fastSpanApplies(const TriangleSetup& tri)
{
    const TmuRegs& tmu = regs.tmu0;
    if (!tri.flatW || tmu.source == nullptr) return false;
    if (regs.colorCombine != GR_COLORCOMBINE_DECAL_TEXTURE || tmu.texCombine != GR_TEXTURECOMBINE_DECAL) return false;
    if (tmu.minFilter != GR_TEXTUREFILTER_BILINEAR || tmu.magFilter != GR_TEXTUREFILTER_BILINEAR) return false;
    if (tmu.sClamp != GR_TEXTURECLAMP_WRAP || tmu.tClamp != GR_TEXTURECLAMP_WRAP) return false;
    if (!regs.rgbWrite || !blendIsReplace()) return false;
    // With the alpha planes written, the source alpha (255) must land there as it is.
    if (regs.auxWrite && regs.depthMode == GR_DEPTHBUFFER_DISABLE && regs.alphaSrcFactor != GR_BLEND_ONE) return false;
    return true;
}

// What one of the four x phases of a row samples: with w = 1 the level of detail changes only
// with the 4x4 dither, so a span has at most four levels, one for each x & 3.
struct PhaseLevel {
    const uint32_t* texels;
    uint32_t lod;        // right shift from level-0 s, t to this level
    uint32_t widthShift;
    uint32_t widthMask, heightMask;
    const DitherLut* dither;
};

void drawSpanFast(const TriangleSetup& tri, int y, int x0, int x1)
{
    const TmuRegs& tmu = regs.tmu0;
    int row = physicalRow(y);
    uint16_t* colour = renderBufferRow(row);
    PhaseLevel phase[4];
    for (int p = 0; p < 4; p++) {
        int x = x0 + p; // same x & 3 as every pixel of this phase
        int lod8 = pixelLod8(tri, tri.oow, row, x);
        int lod = tmu.heldLevel[lod8 >> 8];
        const TextureLevel& level = tmu.source->levels[lod];
        phase[(x & 3)] = PhaseLevel{level.texels, (uint32_t)lod, (uint32_t)level.widthShift, (uint32_t)level.widthMask,
                                    (uint32_t)level.heightMask, ditherLut(writeDitherIndex(row, x))};
    }
    int64_t dx = x0 - tri.refX, dy = y - tri.refY;
    // 46.18 s/w and t/w; with w = 1, s in 24.8 is s/w >> 10. Only the low 24 bits of s matter
    // once wrapped (8 fraction bits, 8 index bits, up to 8 bits of level shift), so the
    // per-pixel work is done in 32 bits.
    uint64_t sow = (uint64_t)(tri.sow + dx * tri.dSowDx + dy * tri.dSowDy);
    uint64_t tow = (uint64_t)(tri.tow + dx * tri.dTowDx + dy * tri.dTowDy);
    const uint64_t dSow = (uint64_t)tri.dSowDx, dTow = (uint64_t)tri.dTowDx;

    for (int x = x0; x < x1; x++) {
        const PhaseLevel& L = phase[x & 3];
        uint32_t s = ((uint32_t)(sow >> 10) >> L.lod) - 128; // 24.8 at the level, half a texel back
        uint32_t t = ((uint32_t)(tow >> 10) >> L.lod) - 128;
        uint32_t fs = (s >> 4) & 15, ft = (t >> 4) & 15; // the board's 4-bit weights
        uint32_t sa = (s >> 8) & L.widthMask, sb = (sa + 1) & L.widthMask;
        uint32_t ta = (t >> 8) & L.heightMask, tb = (ta + 1) & L.heightMask;
        const uint32_t* row0 = L.texels + (ta << L.widthShift);
        const uint32_t* row1 = L.texels + (tb << L.widthShift);
        uint32_t c00 = row0[sa], c01 = row0[sb], c10 = row1[sa], c11 = row1[sb];
        uint32_t w00 = (16 - fs) * (16 - ft), w01 = fs * (16 - ft), w10 = (16 - fs) * ft, w11 = fs * ft;
        // Red and blue side by side: each weighted sum stays below 2^16, so neither carries
        // into the other; green alone in bits 8..23.
        uint32_t rb = (c00 & 0xFF00FF) * w00 + (c01 & 0xFF00FF) * w01 + (c10 & 0xFF00FF) * w10 + (c11 & 0xFF00FF) * w11;
        uint32_t g = (c00 & 0xFF00) * w00 + (c01 & 0xFF00) * w01 + (c10 & 0xFF00) * w10 + (c11 & 0xFF00) * w11;
        colour[x] = (uint16_t)(L.dither->r[rb >> 24] | L.dither->g[(g >> 16) & 0xFF] | L.dither->b[(rb >> 8) & 0xFF]);
        sow += dSow;
        tow += dTow;
    }
    if (regs.auxWrite && regs.depthMode == GR_DEPTHBUFFER_DISABLE) {
        uint16_t* aux = auxBufferRow(row);
        for (int x = x0; x < x1; x++) aux[x] = 255;
    }
    countPixels((uint32_t)(x1 - x0));
    countFastPixels((uint32_t)(x1 - x0));
}
