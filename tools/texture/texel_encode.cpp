// ARGB8888 to the board's 13 texel formats: rounding to each channel's width, luma for the intensity formats, nearest table entry for P8/AP88/YIQ/AYIQ.
#include <string.h>

#include <unordered_map>

#include "g3df_file.h"
#include "texel_formats.h"
#include "texture_tool.h"

// The n-bit level whose bit-replicated 8-bit value is nearest to v.
static uint32_t quantize(uint32_t v, int bits)
{
    // Five bits give 31 as the top level.
    uint32_t top = (1u << bits) - 1;
    // Adding 127, just under half the divisor, rounds to nearest: at five bits 4 gives 251 / 255 =
    // 0 and 5 gives 282 / 255 = 1. An input of 255 reaches top exactly.
    return (v * top + 127) / 255;
}

// Integer Rec. 601 weights that sum to 1000, with 500 added to round; white yields exactly 255, so
// the result fits a byte.
static uint32_t lumaOf(uint32_t argb)
{
    uint32_t r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
    return (299 * r + 587 * g + 114 * b + 500) / 1000;
}

static uint32_t rgb332Of(uint32_t c)
{
    return quantize((c >> 16) & 0xFF, 3) << 5 | quantize((c >> 8) & 0xFF, 3) << 2 | quantize(c & 0xFF, 2);
}

// A colour-to-index lookup with a cache: images repeat colours, the search is over 256 entries.
struct TableCoder {
    GrTextureFormat_t format;
    // Colour that each of the 256 codes decodes to, searched directly for the YIQ formats.
    uint32_t decoded[256];
    // The same colours in OKLab, three floats per code, for the palette search.
    float labs[3 * 256];
    // Keyed by RGB without alpha. Entries hold for one table and format, and prepareCoder does not
    // clear them, so use a new coder for each table.
    std::unordered_map<uint32_t, uint8_t> cache;
};

// Expects the table to be fitted already, since it decodes all codes through it.
static void prepareCoder(GrTextureFormat_t format, const GuTexTable& table, TableCoder* coder)
{
    coder->format = format;
    uint8_t codes[256];
    for (int i = 0; i < 256; i++) codes[i] = (uint8_t)i;
    // The 16-bit formats carry alpha in the high byte and the same table code in the low byte, so
    // their 8-bit counterpart is enough to list the colours.
    GrTextureFormat_t eight = (format == GR_TEXFMT_AYIQ_8422 || format == GR_TEXFMT_YIQ_422) ? GR_TEXFMT_YIQ_422 : GR_TEXFMT_P_8;
    decodeTexels(eight, codes, 256, &table, coder->decoded);
    for (int i = 0; i < 256; i++) okLabOf(coder->decoded[i], &coder->labs[3 * i]);
}

static uint8_t codeOf(TableCoder* coder, uint32_t argb)
{
    // Alpha plays no part in the choice, so texels that differ just in alpha share a cache entry.
    uint32_t rgb = argb & 0x00FFFFFFu;
    auto hit = coder->cache.find(rgb);
    if (hit != coder->cache.end()) return hit->second;
    uint8_t code;
    // The NCC table is fitted by least squares in RGB, so its codes are chosen the same way;
    // palettes are fitted and chosen in OKLab.
    if (coder->format == GR_TEXFMT_YIQ_422 || coder->format == GR_TEXFMT_AYIQ_8422) {
        code = (uint8_t)nearestCodeRgb(coder->decoded, rgb);
    } else {
        float lab[3];
        okLabOf(rgb, lab);
        code = (uint8_t)nearestColour(lab, coder->labs, 256);
    }
    coder->cache.emplace(rgb, code);
    return code;
}

// Returns the texel in the low 8 or 16 bits. The coder is touched just by the four table formats,
// so for the rest it may be unprepared.
static uint32_t encodeOne(GrTextureFormat_t format, uint32_t c, TableCoder* coder)
{
    uint32_t a = c >> 24, r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    switch (format) {
    case GR_TEXFMT_RGB_332: return rgb332Of(c);
    case GR_TEXFMT_YIQ_422: return codeOf(coder, c);
    case GR_TEXFMT_ALPHA_8: return a;
    case GR_TEXFMT_INTENSITY_8: return lumaOf(c);
    case GR_TEXFMT_ALPHA_INTENSITY_44: return quantize(a, 4) << 4 | quantize(lumaOf(c), 4);
    case GR_TEXFMT_P_8: return codeOf(coder, c);
    case GR_TEXFMT_ARGB_8332: return a << 8 | rgb332Of(c);
    case GR_TEXFMT_AYIQ_8422: return a << 8 | codeOf(coder, c);
    // Pure red becomes 31 << 11 = 0xF800.
    case GR_TEXFMT_RGB_565: return quantize(r, 5) << 11 | quantize(g, 6) << 5 | quantize(b, 5);
    // One bit of alpha: 127 is clear, 128 is opaque.
    case GR_TEXFMT_ARGB_1555: return (a >= 128 ? 0x8000u : 0u) | quantize(r, 5) << 10 | quantize(g, 5) << 5 | quantize(b, 5);
    case GR_TEXFMT_ARGB_4444: return quantize(a, 4) << 12 | quantize(r, 4) << 8 | quantize(g, 4) << 4 | quantize(b, 4);
    case GR_TEXFMT_ALPHA_INTENSITY_88: return a << 8 | lumaOf(c);
    case GR_TEXFMT_AP_88: return a << 8 | codeOf(coder, c);
    default: return 0;
    }
}

// Fits any table first, then packs texels level by level, largest first. A false return can leave
// out partly filled, so callers must discard it.
bool encodeTexture(const MipChain& chain, GrTextureFormat_t format, Texture3df* out)
{
    int bytes = texelBytes(format);
    uint32_t total = mipMapBytes(chain.smallLod, chain.largeLod, chain.aspect, format);
    if (bytes == 0 || total == 0 || chain.levelCount != chain.smallLod - chain.largeLod + 1) return false;
    out->format = format;
    out->largeLod = chain.largeLod;
    out->smallLod = chain.smallLod;
    out->aspect = chain.aspect;
    // Formats without a table keep it zeroed, and a reused output carries nothing over from an
    // earlier texture.
    memset(&out->table, 0, sizeof out->table);

    // Tables are fitted over every level, since every level is drawn with the same table.
    TableCoder coder;
    if (g3dfTableBytes(format) != 0) {
        std::vector<uint32_t> all;
        // A full 256x256 chain contributes 65536 + 16384 + ... + 1 = 87381 pixels.
        for (int i = 0; i < chain.levelCount; i++) all.insert(all.end(), chain.levels[i].argb.begin(), chain.levels[i].argb.end());
        if (format == GR_TEXFMT_P_8 || format == GR_TEXFMT_AP_88) fitPalette(all, out->table.palette.data);
        else fitNccTable(all, &out->table.nccTable);
        prepareCoder(format, out->table, &coder);
    }
    out->texels.assign(total, 0);
    size_t at = 0;
    for (int i = 0; i < chain.levelCount; i++) {
        for (uint32_t c : chain.levels[i].argb) {
            // Checked before the store, so levels larger than their codes imply cannot write past
            // the buffer.
            if (at + (size_t)bytes > total) return false;
            uint32_t v = encodeOne(format, c, &coder);
            if (bytes == 1) out->texels[at] = (uint8_t)v;
            else {
                uint16_t v16 = (uint16_t)v;
                // Stored in host byte order; serialize3df does the swap to big-endian. memcpy
                // avoids treating the byte buffer as 16-bit objects.
                memcpy(&out->texels[at], &v16, 2);
            }
            at += (size_t)bytes;
        }
    }
    // Too few texels fail as well, since the remainder would be left as zero padding.
    return at == total;
}
