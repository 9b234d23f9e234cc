// TMU0: level of detail per pixel, wrap and clamp, point and bilinear fetch from the decoded
// levels, and the checkerboard drawn when there is no valid texture.
#include <math.h>

#include "board_state.h"
#include "vboard.h"

// log2 in 8.8 for the 1/w term of the level of detail: the integer part from the highest set
// bit, the fraction from the next 8 bits through a table built once.
struct TextureTables {
    bool built;
    uint8_t log2Fraction[256]; // 256 * log2(1 + i/256), floored
};

static TextureTables tables;

void buildTextureTables()
{
    if (tables.built) return;
    for (int i = 0; i < 256; i++) tables.log2Fraction[i] = (uint8_t)floor(256.0 * log2(1.0 + i / 256.0));
    tables.built = true;
}

// floor(256 * log2(v)) for v >= 1, to within the table's 8 bits.
static int log2Fixed8(uint64_t v)
{
    int top = 63 - __builtin_clzll(v);
    uint64_t mantissa = top >= 8 ? (v >> (top - 8)) & 0xFF : (v << (8 - top)) & 0xFF;
    return top * 256 + tables.log2Fraction[mantissa];
}

// The level of detail of one pixel in 8.8 levels: the triangle's lodbase plus log2 of w (the
// iterated 1/w is 34.30), the bias, the 4x4 dither (d/16 of a level) when the mipmap mode asks
// for it, then clamped to the levels present.
int pixelLod8(const TmuRegs& tmu, const TriangleSetup& tri, int64_t oow, int physRow, int x)
{
    int lod = tri.lodBase8;
    if (!tri.flatW && oow > 0) lod += 30 * 256 - log2Fixed8((uint64_t)oow);
    lod += tmu.lodBias8;
    if (tmu.lodDither) lod += ditherValue(physRow, x) << 4;
    if (lod < tmu.lodMin8) lod = tmu.lodMin8;
    if (lod > tmu.lodMax8) lod = tmu.lodMax8;
    return lod;
}

// Wrap keeps the low bits (sizes are powers of two); clamp pins the index to the level first.
static int texelIndex(int64_t i, int mask, int clampMode)
{
    if (clampMode == GR_TEXTURECLAMP_CLAMP) {
        if (i < 0) return 0;
        if (i > mask) return mask;
        return (int)i;
    }
    return (int)(i & mask);
}

static uint32_t texelAt(const TextureLevel& level, int sx, int ty) { return quadTexel(level.quads[(ty << level.widthShift) + sx], tapTexel); }

// Point sampling: texel i covers [i, i+1) at its level, no half-texel offset.
static uint32_t fetchPoint(const TextureLevel& level, int64_t s8, int64_t t8, const TmuRegs& tmu)
{
    int sx = texelIndex(s8 >> 8, level.widthMask, tmu.sClamp);
    int ty = texelIndex(t8 >> 8, level.heightMask, tmu.tClamp);
    return texelAt(level, sx, ty);
}

// Bilinear: half a texel off, the integer parts pick the 2x2 taps and only the top 4 bits of
// each fraction weigh them (Voodoo Graphics), all four taps summed then shifted by 8.
static uint32_t fetchBilinear(const TextureLevel& level, int64_t s8, int64_t t8, const TmuRegs& tmu)
{
    int64_t su = s8 - 128, tu = t8 - 128; // 24.8 at this level, half a texel back
    int64_t s0 = su >> 8, t0 = tu >> 8;
    uint32_t fs = (uint32_t)(su >> 4) & 15, ft = (uint32_t)(tu >> 4) & 15;
    int sa, sb, ta, tb;
    if (tmu.sClamp == GR_TEXTURECLAMP_CLAMP) {
        // Off the left/top both taps take texel 0, off the right/bottom both the last texel.
        sa = s0 < 0 ? 0 : s0 >= level.widthMask ? level.widthMask : (int)s0;
        sb = s0 < 0 ? 0 : s0 >= level.widthMask ? level.widthMask : (int)s0 + 1;
    } else {
        sa = (int)(s0 & level.widthMask);
        sb = (int)((s0 + 1) & level.widthMask);
    }
    if (tmu.tClamp == GR_TEXTURECLAMP_CLAMP) {
        ta = t0 < 0 ? 0 : t0 >= level.heightMask ? level.heightMask : (int)t0;
        tb = t0 < 0 ? 0 : t0 >= level.heightMask ? level.heightMask : (int)t0 + 1;
    } else {
        ta = (int)(t0 & level.heightMask);
        tb = (int)((t0 + 1) & level.heightMask);
    }
    uint32_t c00 = texelAt(level, sa, ta), c01 = texelAt(level, sb, ta);
    uint32_t c10 = texelAt(level, sa, tb), c11 = texelAt(level, sb, tb);
    uint32_t w00 = (16 - fs) * (16 - ft), w01 = fs * (16 - ft), w10 = (16 - fs) * ft, w11 = fs * ft;
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        uint32_t sum = ((c00 >> shift) & 0xFF) * w00 + ((c01 >> shift) & 0xFF) * w01 + ((c10 >> shift) & 0xFF) * w10 +
                       ((c11 >> shift) & 0xFF) * w11;
        out |= (sum >> 8) << shift;
    }
    return out;
}

// s, t in 24.8 level-0 texels; a check is VBOARD_CHECKER_TEXELS (32) texels on a side, counted
// with floor division so the pattern runs on evenly through 0.
static_assert(VBOARD_CHECKER_TEXELS == 32, "checkerTexel divides by 32 with a shift");

uint32_t checkerTexel(int64_t s8, int64_t t8)
{
    int64_t cs = (s8 >> 8) >> 5, ct = (t8 >> 8) >> 5;
    return ((cs ^ ct) & 1) ? 0xFF000000u : VBOARD_CHECKER_COLOR;
}

// The filtered texel at s, t (24.8 level-0 texels) and level of detail lod8 (8.8): the mag
// filter when the clamped level of detail sits at the largest level, the min filter otherwise.
uint32_t sampleTexture(const TmuRegs& tmu, int64_t s8, int64_t t8, int lod8)
{
    const MipMap* m = tmu.source;
    if (m == nullptr) return checkerTexel(s8, t8);
    int filter = lod8 <= tmu.lodMin8 ? tmu.magFilter : tmu.minFilter;
    int lod = tmu.heldLevel[lod8 >> 8];
    const TextureLevel& level = m->levels[lod];
    // At level L a texel spans 2^L level-0 texels: [0, 256) covers the texture at every level.
    int64_t sl = s8 >> lod, tl = t8 >> lod;
    return filter == GR_TEXTUREFILTER_BILINEAR ? fetchBilinear(level, sl, tl, tmu) : fetchPoint(level, sl, tl, tmu);
}
