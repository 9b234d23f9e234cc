// Texel format sizes, mipmap geometry and the decoding of every Voodoo Graphics texel format to ARGB8888.
#include "texel_formats.h"

// Longer side over shorter side for GR_ASPECT_8x1 .. GR_ASPECT_1x8.
static const int aspectDivisor[7] = {8, 4, 2, 1, 2, 4, 8};

static bool isKnownFormat(GrTextureFormat_t format)
{
    if (format < GR_TEXFMT_RGB_332 || format > GR_TEXFMT_AP_88) return false;
    return format != GR_TEXFMT_RSVD0 && format != GR_TEXFMT_RSVD1;
}

int texelBytes(GrTextureFormat_t format)
{
    if (!isKnownFormat(format)) return 0;
    return format >= GR_TEXFMT_16BIT ? 2 : 1;
}

bool mipLevelSize(GrLOD_t lod, GrAspectRatio_t aspect, int* width, int* height)
{
    if (lod < GR_LOD_256 || lod > GR_LOD_1 || aspect < GR_ASPECT_8x1 || aspect > GR_ASPECT_1x8) return false;
    int longer = 256 >> lod;
    int shorter = longer / aspectDivisor[aspect];
    if (shorter < 1) shorter = 1;
    // 8x1 .. 2x1 are wider than tall ("S is wider"); 1x2 .. 1x8 taller than wide.
    bool wide = aspect < GR_ASPECT_1x1;
    *width = wide ? longer : shorter;
    *height = wide ? shorter : longer;
    return true;
}

uint32_t mipMapBytes(GrLOD_t smallLod, GrLOD_t largeLod, GrAspectRatio_t aspect, GrTextureFormat_t format)
{
    int bytes = texelBytes(format);
    if (bytes == 0 || largeLod > smallLod) return 0;
    uint32_t total = 0;
    for (GrLOD_t lod = largeLod; lod <= smallLod; lod++) {
        int w = 0, h = 0;
        if (!mipLevelSize(lod, aspect, &w, &h)) return 0;
        // At most 87381 texels of 2 bytes: no overflow is possible.
        total += (uint32_t)w * (uint32_t)h * (uint32_t)bytes;
    }
    return total;
}

// Bit replication widens an n-bit channel so that 0 stays 0 and all ones becomes 255.
static uint32_t widen3(uint32_t c) { return (c << 5) | (c << 2) | (c >> 1); }
static uint32_t widen2(uint32_t c) { return c * 0x55; }
static uint32_t widen4(uint32_t c) { return c * 0x11; }
static uint32_t widen5(uint32_t c) { return (c << 3) | (c >> 2); }
static uint32_t widen6(uint32_t c) { return (c << 2) | (c >> 4); }

static uint32_t argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return (a << 24) | (r << 16) | (g << 8) | b; }

static uint32_t decodeRgb332(uint32_t v, uint32_t alpha)
{
    return argb(alpha, widen3((v >> 5) & 7), widen3((v >> 2) & 7), widen2(v & 3));
}

// The NCC table holds I and Q as raw 9-bit two's-complement patterns (as the .3df loader masks
// them); bit 8 is the sign. Values already sign-extended to 16 bits decode the same.
static int signExtend9(FxI16 raw)
{
    int v = raw & 0x1FF;
    return (v & 0x100) ? v - 0x200 : v;
}

static uint32_t clampChannel(int v) { return v < 0 ? 0u : v > 255 ? 255u : (uint32_t)v; }

// A plain table sum, no multiply: Y[v>>4] + I[(v>>2)&3] + Q[v&3] per channel, clamped.
static uint32_t decodeNcc(uint32_t v, uint32_t alpha, const GuNccTable* ncc)
{
    if (!ncc) return argb(alpha, 0, 0, 0);
    int y = ncc->yRGB[(v >> 4) & 0xF];
    int ii = (v >> 2) & 3, qi = v & 3;
    uint32_t c[3];
    for (int k = 0; k < 3; k++) c[k] = clampChannel(y + signExtend9(ncc->iRGB[ii][k]) + signExtend9(ncc->qRGB[qi][k]));
    return argb(alpha, c[0], c[1], c[2]);
}

// Only the low 24 bits of a palette entry reach the board.
static uint32_t decodePalette(uint32_t index, uint32_t alpha, const GuTexPalette* palette)
{
    if (!palette) return argb(alpha, 0, 0, 0);
    return (alpha << 24) | (palette->data[index & 0xFF] & 0x00FFFFFFu);
}

static uint32_t decodeOne(GrTextureFormat_t format, uint32_t v, const GuTexTable* table)
{
    const GuNccTable* ncc = table ? &table->nccTable : nullptr;
    const GuTexPalette* palette = table ? &table->palette : nullptr;
    switch (format) {
    case GR_TEXFMT_RGB_332: return decodeRgb332(v, 255);
    case GR_TEXFMT_YIQ_422: return decodeNcc(v, 255, ncc);
    case GR_TEXFMT_ALPHA_8: return argb(v, v, v, v);
    case GR_TEXFMT_INTENSITY_8: return argb(255, v, v, v);
    case GR_TEXFMT_ALPHA_INTENSITY_44: {
        uint32_t i = widen4(v & 0xF);
        return argb(widen4(v >> 4), i, i, i);
    }
    case GR_TEXFMT_P_8: return decodePalette(v, 255, palette);
    case GR_TEXFMT_ARGB_8332: return decodeRgb332(v & 0xFF, v >> 8);
    case GR_TEXFMT_AYIQ_8422: return decodeNcc(v & 0xFF, v >> 8, ncc);
    case GR_TEXFMT_RGB_565: return argb(255, widen5(v >> 11), widen6((v >> 5) & 0x3F), widen5(v & 0x1F));
    case GR_TEXFMT_ARGB_1555:
        return argb((v & 0x8000) ? 255 : 0, widen5((v >> 10) & 0x1F), widen5((v >> 5) & 0x1F), widen5(v & 0x1F));
    case GR_TEXFMT_ARGB_4444:
        return argb(widen4(v >> 12), widen4((v >> 8) & 0xF), widen4((v >> 4) & 0xF), widen4(v & 0xF));
    case GR_TEXFMT_ALPHA_INTENSITY_88: {
        uint32_t i = v & 0xFF;
        return argb(v >> 8, i, i, i);
    }
    case GR_TEXFMT_AP_88: return decodePalette(v & 0xFF, v >> 8, palette);
    default: return 0;
    }
}

bool decodeTexels(GrTextureFormat_t format, const void* src, size_t count, const GuTexTable* table, uint32_t* dst)
{
    int bytes = texelBytes(format);
    if (bytes == 0) return false;
    if (bytes == 1) {
        const uint8_t* p = (const uint8_t*)src;
        for (size_t i = 0; i < count; i++) dst[i] = decodeOne(format, p[i], table);
    } else {
        const uint16_t* p = (const uint16_t*)src;
        for (size_t i = 0; i < count; i++) dst[i] = decodeOne(format, p[i], table);
    }
    return true;
}
