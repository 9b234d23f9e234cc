// Decoding of every texel format from tiny fixtures, and the mipmap geometry of the board.
#include <gtest/gtest.h>

#include <string.h>

#include "texel_formats.h"

namespace {

// Feeds small fixed texels and mipmap chains to decodeTexels, texelBytes, mipLevelSize and
// mipMapBytes and compares the results with literal expected values. Decoded colours are 32-bit
// words with alpha in the top byte, then red, green and blue. The format cases sit in tables, and
// a loop hands each one to the decoder as a single texel, with its name in the failure text.
// Indexed and YIQ formats look their colours up in tables built by makePalette and makeNcc, while
// the other formats get a null table.
struct DecodeCase {
    const char* name;
    GrTextureFormat_t format;
    uint16_t raw;
    uint32_t expected;
};

// A palette and an NCC table whose entries are easy to tell apart.
GuTexTable makePalette()
{
    GuTexTable t;
    memset(&t, 0, sizeof t);
    // Red rises and green falls with the index, so a wrong index or swapped channels changes the
    // colour: entry 0x40 has red 0x40 and green 0xBF. The top byte 0xAB would show up in a result
    // that took its alpha from the palette.
    for (int i = 0; i < 256; i++) t.palette.data[i] = 0xAB000000u | (uint32_t)i << 16 | (uint32_t)(255 - i) << 8 | 0x11;
    return t;
}

GuTexTable makeNcc()
{
    GuTexTable t;
    memset(&t, 0, sizeof t);
    // The steps of 16 end at 240 for index 15, which still fits the unsigned byte.
    for (int i = 0; i < 16; i++) t.nccTable.yRGB[i] = (FxU8)(i * 16);
    // Raw 9-bit patterns as the loader leaves them: 0x1F6 is -10, 0x100 is -256.
    const FxI16 iv[4][3] = {{0, 0, 0}, {20, 0x1F6, 5}, {0x100, 0x100, 0x100}, {255, 255, 255}};
    // Here 0x1FF is -1 and 0x1FD is -3. Rows 1 and 2 differ in each channel, so a mix-up of red,
    // green and blue shows.
    const FxI16 qv[4][3] = {{0, 0, 0}, {0x1FF, 1, 0}, {3, 0x1FD, 7}, {100, 100, 100}};
    // The raw copy needs the table's arrays to have this same layout, four rows of three 16-bit
    // values.
    memcpy(t.nccTable.iRGB, iv, sizeof iv);
    memcpy(t.nccTable.qRGB, qv, sizeof qv);
    return t;
}

// Narrow channels widen by repeating their bits, so the largest value reaches 0xFF. In 0xA9 the
// fields are 101, 010 and 01, which become 10110110, 01001001 and 01010101, that is B6, 49 and 55.
const DecodeCase paletteFreeCases[] = {
    {"rgb332 white", GR_TEXFMT_RGB_332, 0xFF, 0xFFFFFFFF},
    {"rgb332 red 5 green 2 blue 1", GR_TEXFMT_RGB_332, 0xA9, 0xFF'B6'49'55},
    {"a8", GR_TEXFMT_ALPHA_8, 0x7F, 0x7F7F7F7F},
    {"i8", GR_TEXFMT_INTENSITY_8, 0x3C, 0xFF3C3C3C},
    {"ai44", GR_TEXFMT_ALPHA_INTENSITY_44, 0x5A, 0x55AAAAAA},
    {"argb8332", GR_TEXFMT_ARGB_8332, 0x80E0, 0x80FF0000},
    {"rgb565 red", GR_TEXFMT_RGB_565, 0xF800, 0xFFFF0000},
    {"rgb565 mixed", GR_TEXFMT_RGB_565, 0x8410, 0xFF848284},
    {"rgb565 green low", GR_TEXFMT_RGB_565, 0x0020, 0xFF000400},
    {"argb1555 opaque blue", GR_TEXFMT_ARGB_1555, 0x801F, 0xFF0000FF},
    {"argb1555 clear red", GR_TEXFMT_ARGB_1555, 0x7C00, 0x00FF0000},
    {"argb1555 mid", GR_TEXFMT_ARGB_1555, 0xC210, 0xFF848484},
    {"argb4444", GR_TEXFMT_ARGB_4444, 0x1A5F, 0x11AA55FF},
    {"ai88", GR_TEXFMT_ALPHA_INTENSITY_88, 0x40C8, 0x40C8C8C8},
};

}  // namespace

TEST(DecodeTexels, FormatsWithoutTables)
{
    for (const DecodeCase& c : paletteFreeCases) {
        // No case expects this value, so an output the decoder left alone fails the comparison.
        uint32_t out = 0xDEADBEEF;
        bool ok;
        if (texelBytes(c.format) == 1) {
            // Copying to a byte first keeps the case independent of byte order; the address of the
            // 16-bit value would give its high byte on a big-endian machine.
            uint8_t v = (uint8_t)c.raw;
            ok = decodeTexels(c.format, &v, 1, nullptr, &out);
        } else {
            ok = decodeTexels(c.format, &c.raw, 1, nullptr, &out);
        }
        EXPECT_TRUE(ok) << c.name;
        EXPECT_EQ(out, c.expected) << c.name << std::hex << " got 0x" << out;
    }
}

TEST(DecodeTexels, PaletteAndNccFormats)
{
    const GuTexTable palette = makePalette();
    const GuTexTable ncc = makeNcc();
    struct TableCase {
        const char* name;
        GrTextureFormat_t format;
        uint16_t raw;
        const GuTexTable* table;
        uint32_t expected;
    };
    const TableCase cases[] = {
        // The palette entry's top byte never shows; alpha comes from the format.
        {"p8", GR_TEXFMT_P_8, 0x40, &palette, 0xFF40BF11},
        {"ap88", GR_TEXFMT_AP_88, 0x7702, &palette, 0x7702FD11},
        {"yiq zero", GR_TEXFMT_YIQ_422, 0x00, &ncc, 0xFF000000},
        // y 80, I1 (20, -10, 5), Q1 (-1, 1, 0): negative 9-bit entries must be sign-extended.
        {"yiq sum", GR_TEXFMT_YIQ_422, 0x55, &ncc, 0xFF634755},
        // y 240 + I2 (-256) + Q3 (100) = 84: 0x100 is -256, not +256.
        {"yiq most negative I", GR_TEXFMT_YIQ_422, 0xFB, &ncc, 0xFF545454},
        {"yiq clamps high", GR_TEXFMT_YIQ_422, 0xFF, &ncc, 0xFFFFFFFF},
        {"yiq clamps low", GR_TEXFMT_YIQ_422, 0x06, &ncc, 0xFF17000C},  // y 0, I1, Q2: green 0 - 10 - 3
        {"ayiq", GR_TEXFMT_AYIQ_8422, 0x3355, &ncc, 0x33634755},
        {"p8 without palette", GR_TEXFMT_P_8, 0x40, nullptr, 0xFF000000},
        {"ap88 without palette", GR_TEXFMT_AP_88, 0x7702, nullptr, 0x77000000},
        {"yiq without table", GR_TEXFMT_YIQ_422, 0x55, nullptr, 0xFF000000},
        {"ayiq without table", GR_TEXFMT_AYIQ_8422, 0x3355, nullptr, 0x33000000},
    };
    for (const TableCase& c : cases) {
        uint32_t out = 0xDEADBEEF;
        uint8_t v8 = (uint8_t)c.raw;
        // Both arms are cast because pointers to 8-bit and 16-bit values have no common type for
        // the conditional operator.
        const void* src = texelBytes(c.format) == 1 ? (const void*)&v8 : (const void*)&c.raw;
        EXPECT_TRUE(decodeTexels(c.format, src, 1, c.table, &out)) << c.name;
        EXPECT_EQ(out, c.expected) << c.name << std::hex << " got 0x" << out;
    }
}

TEST(DecodeTexels, ReservedFormatsWriteNothing)
{
    const uint16_t src[2] = {0x1234, 0x5678};
    // The last three values lie outside the format range, and must be refused just as the reserved
    // ones are.
    for (GrTextureFormat_t f : {GR_TEXFMT_RSVD0, GR_TEXFMT_RSVD1, GR_TEXFMT_RSVD2, -1, 16, 0x7FFFFFFF}) {
        uint32_t out[2] = {1, 2};
        EXPECT_FALSE(decodeTexels(f, src, 2, nullptr, out)) << f;
        EXPECT_EQ(out[0], 1u);
        EXPECT_EQ(out[1], 2u);
        EXPECT_EQ(texelBytes(f), 0) << f;
    }
}

TEST(DecodeTexels, RunOfTexelsKeepsOrder)
{
    // Pure red, green and blue, so a swapped, repeated or skipped texel changes at least one
    // output.
    const uint16_t src[3] = {0xF800, 0x07E0, 0x001F};
    uint32_t out[3] = {};
    ASSERT_TRUE(decodeTexels(GR_TEXFMT_RGB_565, src, 3, nullptr, out));
    EXPECT_EQ(out[0], 0xFFFF0000u);
    EXPECT_EQ(out[1], 0xFF00FF00u);
    EXPECT_EQ(out[2], 0xFF0000FFu);
}

TEST(MipGeometry, LevelSizes)
{
    struct SizeCase {
        GrLOD_t lod;
        GrAspectRatio_t aspect;
        int width, height;
    };
    // The level gives the longer side and the aspect divides the other, which stops at 1: level 4
    // at 8x1 is 4 by 1, since 4 / 8 would be 0.
    const SizeCase cases[] = {
        {GR_LOD_256, GR_ASPECT_1x1, 256, 256}, {GR_LOD_256, GR_ASPECT_8x1, 256, 32},
        {GR_LOD_256, GR_ASPECT_1x8, 32, 256},  {GR_LOD_128, GR_ASPECT_2x1, 128, 64},
        {GR_LOD_64, GR_ASPECT_1x4, 16, 64},    {GR_LOD_4, GR_ASPECT_8x1, 4, 1},
        {GR_LOD_1, GR_ASPECT_8x1, 1, 1},       {GR_LOD_2, GR_ASPECT_1x2, 1, 2},
    };
    for (const SizeCase& c : cases) {
        int w = 0, h = 0;
        ASSERT_TRUE(mipLevelSize(c.lod, c.aspect, &w, &h));
        EXPECT_EQ(w, c.width) << c.lod << " " << c.aspect;
        EXPECT_EQ(h, c.height) << c.lod << " " << c.aspect;
    }
    int w = 0, h = 0;
    // One step past each end of the level and aspect ranges.
    EXPECT_FALSE(mipLevelSize(-1, GR_ASPECT_1x1, &w, &h));
    EXPECT_FALSE(mipLevelSize(GR_LOD_1 + 1, GR_ASPECT_1x1, &w, &h));
    EXPECT_FALSE(mipLevelSize(GR_LOD_1, -1, &w, &h));
    EXPECT_FALSE(mipLevelSize(GR_LOD_1, GR_ASPECT_1x8 + 1, &w, &h));
}

TEST(MipGeometry, MipMapBytes)
{
    // Texel counts of full chains as the published loader computes them.
    EXPECT_EQ(mipMapBytes(GR_LOD_1, GR_LOD_256, GR_ASPECT_1x1, GR_TEXFMT_P_8), 87381u);
    // The levels sum to 32768 + 8192 + 2048 + 512 + 128 + 32 + 8 + 2 + 1. The last is a whole
    // texel although half of 1 is less, which makes the total odd.
    EXPECT_EQ(mipMapBytes(GR_LOD_1, GR_LOD_256, GR_ASPECT_2x1, GR_TEXFMT_RGB_332), 43691u);
    EXPECT_EQ(mipMapBytes(GR_LOD_1, GR_LOD_256, GR_ASPECT_1x4, GR_TEXFMT_ALPHA_8), 21847u);
    EXPECT_EQ(mipMapBytes(GR_LOD_1, GR_LOD_256, GR_ASPECT_8x1, GR_TEXFMT_YIQ_422), 10927u);
    // Two bytes a texel double the 87381 texels of the square chain.
    EXPECT_EQ(mipMapBytes(GR_LOD_1, GR_LOD_256, GR_ASPECT_1x1, GR_TEXFMT_RGB_565), 174762u);
    EXPECT_EQ(mipMapBytes(GR_LOD_1, GR_LOD_64, GR_ASPECT_1x1, GR_TEXFMT_RGB_565), 10922u);
    // Both ends may name the same level: 256 * 32 texels of two bytes.
    EXPECT_EQ(mipMapBytes(GR_LOD_256, GR_LOD_256, GR_ASPECT_8x1, GR_TEXFMT_AP_88), 16384u);
    EXPECT_EQ(mipMapBytes(GR_LOD_1, GR_LOD_1, GR_ASPECT_1x8, GR_TEXFMT_ARGB_4444), 2u);
    // The smallest level comes first; swapped ends give 0 bytes, as do the bad formats, levels and
    // aspects below.
    EXPECT_EQ(mipMapBytes(GR_LOD_256, GR_LOD_1, GR_ASPECT_1x1, GR_TEXFMT_RGB_565), 0u);
    EXPECT_EQ(mipMapBytes(GR_LOD_1, GR_LOD_256, GR_ASPECT_1x1, GR_TEXFMT_RSVD2), 0u);
    EXPECT_EQ(mipMapBytes(GR_LOD_1 + 1, GR_LOD_256, GR_ASPECT_1x1, GR_TEXFMT_RGB_565), 0u);
    EXPECT_EQ(mipMapBytes(GR_LOD_1, -1, GR_ASPECT_1x1, GR_TEXFMT_RGB_565), 0u);
    EXPECT_EQ(mipMapBytes(GR_LOD_1, GR_LOD_256, 7, GR_TEXFMT_RGB_565), 0u);
}
