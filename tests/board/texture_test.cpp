// Texturing: memory accounting and its limits, every texel format through download and draw,
// wrap and clamp, point and bilinear filtering, the level of detail and its dither, the
// checkerboard of a missing texture, and the state right after the display opens.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "board_fixture.h"

namespace {

uint16_t rgb565(uint32_t r5, uint32_t g6, uint32_t b5) { return (uint16_t)((r5 << 11) | (g6 << 5) | b5); }
uint32_t widen565(uint16_t c)
{
    uint32_t r = c >> 11, g = (c >> 5) & 63, b = c & 31;
    return ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (b << 3 | b >> 2);
}

GrMipMapId_t allocate(GrTextureFormat_t fmt, GrLOD_t smallLod, GrLOD_t largeLod, GrAspectRatio_t aspect = GR_ASPECT_1x1,
                      FxU8 mask = GR_MIPMAPLEVELMASK_BOTH)
{
    return guTexAllocateMemory(GR_TMU0, mask, 0, 0, fmt, GR_MIPMAP_NEAREST, smallLod, largeLod, aspect, 0, 0, 1, 1, 0.0f, 0);
}

int physRow(int y) { return VBOARD_HEIGHT - 1 - y; }

} // namespace

TEST_F(BoardTest, TextureMemoryRunsOutAsTheBoardAccountsIt)
{
    // A full 256x256 16-bit mipmap: 87381 texels, the 2x2 and 1x1 levels counted as 4 each,
    // 2 bytes a texel: 174768 bytes. Eleven fit in 2 MB, the twelfth does not.
    for (int i = 0; i < 11; i++) ASSERT_EQ(allocate(GR_TEXFMT_RGB_565, GR_LOD_1, GR_LOD_256), (GrMipMapId_t)i);
    EXPECT_EQ(allocate(GR_TEXFMT_RGB_565, GR_LOD_1, GR_LOD_256), GR_NULL_MIPMAP_HANDLE);
    // 2097152 - 11 * 174768 = 174704 bytes are left: a 64 KB level still fits, three do not.
    EXPECT_EQ(allocate(GR_TEXFMT_INTENSITY_8, GR_LOD_256, GR_LOD_256), 11u);
    EXPECT_EQ(allocate(GR_TEXFMT_INTENSITY_8, GR_LOD_256, GR_LOD_256), 12u);
    EXPECT_EQ(allocate(GR_TEXFMT_INTENSITY_8, GR_LOD_256, GR_LOD_256), GR_NULL_MIPMAP_HANDLE);
    // 43632 bytes left: only the even levels of a 256x256 8-bit mipmap (65536 + 4096 + ...) do
    // not fit, the odd ones (16384 + 1024 + 64 + 4) do.
    EXPECT_EQ(allocate(GR_TEXFMT_INTENSITY_8, GR_LOD_1, GR_LOD_256, GR_ASPECT_1x1, GR_MIPMAPLEVELMASK_EVEN),
              GR_NULL_MIPMAP_HANDLE);
    EXPECT_EQ(allocate(GR_TEXFMT_INTENSITY_8, GR_LOD_1, GR_LOD_256, GR_ASPECT_1x1, GR_MIPMAPLEVELMASK_ODD), 13u);
}

TEST_F(BoardTest, HandlesRunOutAtOneThousandTwentyFour)
{
    for (int i = 0; i < 1024; i++) ASSERT_EQ(allocate(GR_TEXFMT_INTENSITY_8, GR_LOD_1, GR_LOD_1), (GrMipMapId_t)i);
    EXPECT_EQ(allocate(GR_TEXFMT_INTENSITY_8, GR_LOD_1, GR_LOD_1), GR_NULL_MIPMAP_HANDLE);
}

TEST_F(BoardTest, AllocationRefusesWhatTheBoardCannotHold)
{
    struct Row {
        GrChipID_t tmu;
        GrTextureFormat_t fmt;
        GrLOD_t smallLod, largeLod;
        GrAspectRatio_t aspect;
    } rows[] = {
        {GR_TMU1, GR_TEXFMT_RGB_565, GR_LOD_1, GR_LOD_256, GR_ASPECT_1x1},  // no second TMU
        {GR_TMU0, GR_TEXFMT_RSVD0, GR_LOD_1, GR_LOD_256, GR_ASPECT_1x1},    // reserved format
        {GR_TMU0, 0x10, GR_LOD_1, GR_LOD_256, GR_ASPECT_1x1},               // unknown format
        {GR_TMU0, GR_TEXFMT_RGB_565, GR_LOD_256, GR_LOD_1, GR_ASPECT_1x1},  // range upside down
        {GR_TMU0, GR_TEXFMT_RGB_565, 9, GR_LOD_256, GR_ASPECT_1x1},         // no such level
        {GR_TMU0, GR_TEXFMT_RGB_565, GR_LOD_1, GR_LOD_256, 7},              // no such aspect
    };
    for (const Row& r : rows)
        EXPECT_EQ(guTexAllocateMemory(r.tmu, 3, 0, 0, r.fmt, 0, r.smallLod, r.largeLod, r.aspect, 0, 0, 1, 1, 0.0f, 0),
                  GR_NULL_MIPMAP_HANDLE);
    guTexDownloadMipMap(GR_NULL_MIPMAP_HANDLE, "x", nullptr); // ignored
    guTexDownloadMipMap(5, "x", nullptr);
}

// Each format of the .3df loader through download and draw: a 2x1 texture (GR_LOD_2, aspect
// 2x1) point sampled, texel 0 on the left half of s, texel 1 on the right.
TEST_F(BoardTest, EveryTexelFormatDrawsItsColours)
{
    GuTexTable table;
    memset(&table, 0, sizeof table);
    table.palette.data[0x12] = 0x00102030;
    table.palette.data[0xFE] = 0x00FFEEDD;
    GuTexTable ncc;
    memset(&ncc, 0, sizeof ncc);
    ncc.nccTable.yRGB[0x3] = 100;
    ncc.nccTable.yRGB[0xF] = 200;
    ncc.nccTable.iRGB[1][0] = 20;    // +20 red
    ncc.nccTable.iRGB[1][2] = 0x1F6; // -10 blue, a raw 9-bit pattern
    ncc.nccTable.qRGB[2][1] = 0x1FB; // -5 green
    ncc.nccTable.qRGB[3][0] = 100;   // saturates red

    struct Row {
        const char* name;
        GrTextureFormat_t fmt;
        uint16_t texel[2];
        uint32_t rgb[2];
        const GuTexTable* table;
    } rows[] = {
        {"RGB332", GR_TEXFMT_RGB_332, {0xE3, 0x1C}, {0xFF00FF, 0x00FF00}, nullptr},
        {"YIQ422", GR_TEXFMT_YIQ_422, {0x36, 0xFF}, {0x785F5A, 0xFFC8C8}, &ncc},
        {"A8", GR_TEXFMT_ALPHA_8, {0x40, 0xC0}, {0x404040, 0xC0C0C0}, nullptr},
        {"I8", GR_TEXFMT_INTENSITY_8, {0x00, 0x99}, {0x000000, 0x999999}, nullptr},
        {"AI44", GR_TEXFMT_ALPHA_INTENSITY_44, {0x0A, 0xF3}, {0xAAAAAA, 0x333333}, nullptr},
        {"P8", GR_TEXFMT_P_8, {0x12, 0xFE}, {0x102030, 0xFFEEDD}, &table},
        {"ARGB8332", GR_TEXFMT_ARGB_8332, {0x00E3, 0xFF1C}, {0xFF00FF, 0x00FF00}, nullptr},
        {"AYIQ8422", GR_TEXFMT_AYIQ_8422, {0x8036, 0x00FF}, {0x785F5A, 0xFFC8C8}, &ncc},
        {"RGB565", GR_TEXFMT_RGB_565, {0xF800, 0x07FF}, {0xFF0000, 0x00FFFF}, nullptr},
        {"ARGB1555", GR_TEXFMT_ARGB_1555, {0x801F, 0x7C00}, {0x0000FF, 0xFF0000}, nullptr},
        {"ARGB4444", GR_TEXFMT_ARGB_4444, {0xF0F0, 0x0A50}, {0x00FF00, 0xAA5500}, nullptr},
        {"AI88", GR_TEXFMT_ALPHA_INTENSITY_88, {0x0011, 0xFFEE}, {0x111111, 0xEEEEEE}, nullptr},
        {"AP88", GR_TEXFMT_AP_88, {0xFF12, 0x00FE}, {0x102030, 0xFFEEDD}, &table},
    };
    setModuleState();
    for (const Row& row : rows) {
        uint8_t bytes8[2] = {(uint8_t)row.texel[0], (uint8_t)row.texel[1]};
        const void* texels = row.fmt >= GR_TEXFMT_16BIT ? (const void*)row.texel : (const void*)bytes8;
        GrMipMapId_t id = guTexAllocateMemory(GR_TMU0, 3, 2, 1, row.fmt, GR_MIPMAP_NEAREST, GR_LOD_2, GR_LOD_2,
                                              GR_ASPECT_2x1, GR_TEXTURECLAMP_CLAMP, GR_TEXTURECLAMP_CLAMP, 0, 0, 0.0f, 0);
        ASSERT_NE(id, GR_NULL_MIPMAP_HANDLE) << row.name;
        // The module hands over the address of the whole table union as a GuNccTable pointer.
        guTexDownloadMipMap(id, texels, reinterpret_cast<const GuNccTable*>(row.table));
        guTexSource(id);
        grBufferClear(0, 0xFF, 0);
        drawRect(0, 0, 256, 8, 0, 256, 0, 8);
        Frame f = swapAndRead();
        EXPECT_EQ(pixelAt(f, 60, 3), dithered565(row.rgb[0], physRow(3), 60)) << row.name << " texel 0";
        EXPECT_EQ(pixelAt(f, 190, 3), dithered565(row.rgb[1], physRow(3), 190)) << row.name << " texel 1";
    }
}

TEST_F(BoardTest, CopiedTablesOutliveTheCallersCopy)
{
    setModuleState();
    GuTexTable table;
    memset(&table, 0, sizeof table);
    table.palette.data[7] = 0x00FF0000;
    uint8_t texels[2] = {7, 7};
    GrMipMapId_t id = guTexAllocateMemory(GR_TMU0, 3, 2, 1, GR_TEXFMT_P_8, GR_MIPMAP_NEAREST, GR_LOD_2, GR_LOD_2,
                                          GR_ASPECT_2x1, 1, 1, 0, 0, 0.0f, 0);
    guTexDownloadMipMap(id, texels, &table.nccTable);
    memset(&table, 0xAB, sizeof table);
    memset(texels, 0, sizeof texels);
    guTexSource(id);
    drawRect(0, 0, 256, 8, 0, 256, 0, 8);
    EXPECT_EQ(pixelAt(swapAndRead(), 10, 3), 0xF800);
}

// An 8x8 RGB565 texture (GR_LOD_8: each texel spans 32 level-0 units) drawn with s = x - 128
// and t = y - 128, so s runs past both ends of the texture.
TEST_F(BoardTest, WrapRepeatsAndClampPinsTheEdgeTexels)
{
    setModuleState();
    uint16_t texels[64];
    for (int t = 0; t < 8; t++)
        for (int s = 0; s < 8; s++) texels[t * 8 + s] = rgb565((uint32_t)s * 4, (uint32_t)t * 8, 31);
    for (GrTextureClampMode_t mode : {GR_TEXTURECLAMP_WRAP, GR_TEXTURECLAMP_CLAMP}) {
        GrMipMapId_t id = makeTexture(GR_TEXFMT_RGB_565, GR_LOD_8, GR_LOD_8, GR_ASPECT_1x1, GR_MIPMAP_NEAREST, mode,
                                      GR_TEXTUREFILTER_POINT_SAMPLED, texels);
        guTexSource(id);
        drawRect(0, 0, 512, 480, -128, 384, -128, 352);
        Frame f = swapAndRead();
        for (int y = 0; y < 480; y += 7)
            for (int x = 0; x < 512; x += 5) {
                int si = (int)floorf((x + 0.5f - 128) / 32), ti = (int)floorf((y + 0.5f - 128) / 32);
                if (mode == GR_TEXTURECLAMP_WRAP) {
                    si &= 7;
                    ti &= 7;
                } else {
                    si = si < 0 ? 0 : si > 7 ? 7 : si;
                    ti = ti < 0 ? 0 : ti > 7 ? 7 : ti;
                }
                uint16_t want = dithered565(widen565(texels[ti * 8 + si]), physRow(y), x);
                ASSERT_EQ(pixelAt(f, x, y), want) << "mode " << mode << " at " << x << "," << y;
            }
    }
}

// One row of an 8x8 intensity ramp, magnified 4 times (s/32 texels a pixel at level 5), t at
// texel centres so only s filters.
TEST_F(BoardTest, BilinearWeighsTapsWithFourBitFractions)
{
    setModuleState();
    uint8_t texels[64];
    for (int i = 0; i < 64; i++) texels[i] = (uint8_t)((i % 8) * 36);
    GrMipMapId_t point = makeTexture(GR_TEXFMT_INTENSITY_8, GR_LOD_8, GR_LOD_8, GR_ASPECT_1x1, GR_MIPMAP_NEAREST,
                                     GR_TEXTURECLAMP_WRAP, GR_TEXTUREFILTER_POINT_SAMPLED, texels);
    GrMipMapId_t bilinear = makeTexture(GR_TEXFMT_INTENSITY_8, GR_LOD_8, GR_LOD_8, GR_ASPECT_1x1, GR_MIPMAP_NEAREST,
                                        GR_TEXTURECLAMP_WRAP, GR_TEXTUREFILTER_BILINEAR, texels);
    for (GrMipMapId_t id : {point, bilinear}) {
        guTexSource(id);
        // s = x / 4: 8 level-0 units a pixel, a quarter texel of level 5.
        drawRect(0, 0, 512, 4, 0, 128, 16, 16);
        Frame f = swapAndRead();
        int differsFromEightBits = 0;
        for (int x = 0; x < 512; x++) {
            uint32_t s8 = 64 * (uint32_t)x + 32; // 24.8 level-0 s at the pixel centre: (x + 0.5) / 4
            uint32_t sl = s8 >> 5; // level 5
            uint32_t value;
            if (id == point) {
                value = texels[(sl >> 8) & 7];
            } else {
                uint32_t su = sl - 128, i0 = (su >> 8) & 7, i1 = (i0 + 1) & 7, fs = (su >> 4) & 15;
                value = (texels[i0] * (16 - fs) * 16 + texels[i1] * fs * 16) >> 8;
                uint32_t f8 = su & 0xFF;
                uint32_t fine = (texels[i0] * (256 - f8) + texels[i1] * f8) >> 8;
                differsFromEightBits += fine != value;
            }
            uint32_t grey = value * 0x010101;
            ASSERT_EQ(pixelAt(f, x, 1), dithered565(grey, physRow(1), x)) << (id == point ? "point" : "bilinear") << " x " << x;
        }
        if (id == bilinear) {
            EXPECT_GT(differsFromEightBits, 0) << "the 4-bit weights show";
        }
    }
}

namespace {

// A 256x256 mipmap with a flat colour on each level, minified by a factor k in s, drawn with
// `mode` after guTexSource; `dithers` says whether the level of detail is to be dithered.
void expectLevelsOfDetail(GrMipMapMode_t mode, bool dithers, const char* what)
{
    const uint16_t levelColour[9] = {0xF800, 0x07E0, 0x001F, 0xFFE0, 0xF81F, 0x07FF, 0xFFFF, 0x8410, 0x0000};
    std::vector<uint16_t> texels;
    for (int lod = 0; lod <= 8; lod++) texels.insert(texels.end(), (size_t)(256 >> lod) * (256 >> lod), levelColour[lod]);
    struct Row {
        float k;        // level-0 texels a pixel
        int lod8;       // floor(256 log2 k)
    } rows[] = {{1.0f, 0}, {1.9f, 237}, {2.0f, 256}, {3.0f, 405}, {4.0f, 512}, {6.0f, 661}, {1000.0f, 2048}};
    GrMipMapId_t id = makeTexture(GR_TEXFMT_RGB_565, GR_LOD_1, GR_LOD_256, GR_ASPECT_1x1, mode, GR_TEXTURECLAMP_WRAP,
                                  GR_TEXTUREFILTER_POINT_SAMPLED, texels.data());
    guTexSource(id);
    for (const Row& row : rows) {
        grBufferClear(0, 0xFF, 0);
        drawRect(0, 0, 64, 8, 0, 64 * row.k, 0, 0);
        Frame f = swapAndRead();
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 64; x++) {
                int lod = row.lod8 + (dithers ? dither4x4(physRow(y), x) * 16 : 0);
                int level = lod >> 8 > 8 ? 8 : lod >> 8;
                ASSERT_EQ(pixelAt(f, x, y), dithered565(widen565(levelColour[level]), physRow(y), x))
                    << what << ": k " << row.k << " at " << x << "," << y;
            }
    }
}

// Sets VORTHANE_MIPMAP_DITHER for the life of the object, and takes it away again.
struct MipMapDitherSetting {
    explicit MipMapDitherSetting(const char* value) { setenv(VBOARD_MIPMAP_DITHER_ENV, value, 1); }
    ~MipMapDitherSetting() { unsetenv(VBOARD_MIPMAP_DITHER_ENV); }
};

void reopenDisplay()
{
    ASSERT_TRUE(grSstWinOpen(0, GR_RESOLUTION_640x480, GR_REFRESH_60Hz, GR_COLORFORMAT_RGBA, GR_ORIGIN_LOWER_LEFT, 2, 1));
    setModuleState();
}

} // namespace

TEST_F(BoardTest, LevelOfDetailIsTruncatedAndDitheredOnlyWhereAllowed)
{
    setModuleState();
    // grSstWinOpen leaves mipmap dither not allowed: NEAREST_DITHER draws exactly as NEAREST.
    expectLevelsOfDetail(GR_MIPMAP_NEAREST, false, "nearest");
    expectLevelsOfDetail(GR_MIPMAP_NEAREST_DITHER, false, "nearest dither, no hint");
    // The hint is taken when the texture mode is loaded, at guTexSource.
    grHints(GR_HINT_ALLOW_MIPMAP_DITHER, 1);
    expectLevelsOfDetail(GR_MIPMAP_NEAREST_DITHER, true, "nearest dither after the hint");
    expectLevelsOfDetail(GR_MIPMAP_NEAREST, false, "nearest after the hint");
    grHints(GR_HINT_ALLOW_MIPMAP_DITHER, 0);
    expectLevelsOfDetail(GR_MIPMAP_NEAREST_DITHER, false, "nearest dither, hint taken back");
    // Other hints leave it alone; grSstWinOpen resets it.
    grHints(GR_HINT_ALLOW_MIPMAP_DITHER, 0xFF);
    grHints(0, 0); // GR_HINT_STWHINT
    expectLevelsOfDetail(GR_MIPMAP_NEAREST_DITHER, true, "nearest dither after another hint");
    reopenDisplay();
    expectLevelsOfDetail(GR_MIPMAP_NEAREST_DITHER, false, "nearest dither after grSstWinOpen");
}

TEST_F(BoardTest, MipMapDitherSettingAllowsTheDitherFromTheNextDisplayOpen)
{
    struct Row {
        const char* value;
        bool dithers;
    } rows[] = {{"1", true}, {"yes", true}, {"0", false}, {"", false}};
    for (const Row& row : rows) {
        MipMapDitherSetting setting(row.value);
        reopenDisplay();
        expectLevelsOfDetail(GR_MIPMAP_NEAREST_DITHER, row.dithers, row.value);
        grHints(GR_HINT_ALLOW_MIPMAP_DITHER, 0); // the setting allows it whatever the hint says
        expectLevelsOfDetail(GR_MIPMAP_NEAREST_DITHER, row.dithers, row.value);
        expectLevelsOfDetail(GR_MIPMAP_NEAREST, false, row.value);
    }
    // Read at grSstWinOpen: gone from the environment, the open display keeps it until reopened.
    {
        MipMapDitherSetting setting("1");
        reopenDisplay();
    }
    expectLevelsOfDetail(GR_MIPMAP_NEAREST_DITHER, true, "setting removed, display still open");
    reopenDisplay();
    expectLevelsOfDetail(GR_MIPMAP_NEAREST_DITHER, false, "setting removed, display reopened");
}

TEST_F(BoardTest, OddOrEvenLevelsOnlyFallToTheNextLevelHeld)
{
    setModuleState();
    const uint16_t levelColour[9] = {0xF800, 0x07E0, 0x001F, 0xFFE0, 0xF81F, 0x07FF, 0xFFFF, 0x8410, 0x0000};
    std::vector<uint16_t> texels;
    for (int lod = 0; lod <= 8; lod++) texels.insert(texels.end(), (size_t)(256 >> lod) * (256 >> lod), levelColour[lod]);
    GrMipMapId_t even = guTexAllocateMemory(GR_TMU0, GR_MIPMAPLEVELMASK_EVEN, 256, 256, GR_TEXFMT_RGB_565, GR_MIPMAP_NEAREST,
                                            GR_LOD_1, GR_LOD_256, GR_ASPECT_1x1, 0, 0, 0, 0, 0.0f, 0);
    guTexDownloadMipMap(even, texels.data(), nullptr);
    guTexSource(even);
    drawRect(0, 0, 64, 8, 0, 128, 0, 0); // 2 texels a pixel: level 1, not held, so level 2
    EXPECT_EQ(pixelAt(swapAndRead(), 10, 3), levelColour[2]);
}

TEST_F(BoardTest, MissingTextureDrawsTheMagentaCheckerboard)
{
    setModuleState();
    for (GrMipMapId_t id : {GR_NULL_MIPMAP_HANDLE, (GrMipMapId_t)77}) {
        guTexSource(id);
        // s = x - 64, t = y - 64: the checks move with s and t, 32 texels each.
        drawRect(0, 0, 320, 320, -64, 256, -64, 256);
        Frame f = swapAndRead();
        for (int y = 0; y < 320; y += 3)
            for (int x = 0; x < 320; x += 3) {
                int cs = (int)floorf((x + 0.5f - 64) / 32), ct = (int)floorf((y + 0.5f - 64) / 32);
                uint16_t want = ((cs ^ ct) & 1) ? 0x0000 : 0xF81F;
                ASSERT_EQ(pixelAt(f, x, y), want) << id << " at " << x << "," << y;
            }
    }
}

TEST_F(BoardTest, TextureCombineIsZeroUntilSet)
{
    uint16_t texels[64];
    for (uint16_t& t : texels) t = 0xFFFF;
    GrMipMapId_t id = makeTexture(GR_TEXFMT_RGB_565, GR_LOD_8, GR_LOD_8, GR_ASPECT_1x1, GR_MIPMAP_NEAREST,
                                  GR_TEXTURECLAMP_WRAP, GR_TEXTUREFILTER_POINT_SAMPLED, texels);
    guTexSource(id);
    guColorCombineFunction(GR_COLORCOMBINE_DECAL_TEXTURE);
    grBufferClear(0x00FF00FF, 0xFF, 0);
    drawRect(0, 0, 64, 64, 0, 256, 0, 256);
    EXPECT_EQ(pixelAt(swapAndRead(), 10, 10), 0x0000) << "texture combine ZERO after grSstWinOpen";
    grTexCombineFunction(GR_TMU0, GR_TEXTURECOMBINE_DECAL);
    drawRect(0, 0, 64, 64, 0, 256, 0, 256);
    EXPECT_EQ(pixelAt(swapAndRead(), 10, 10), 0xFFFF);
}

// The longer side spans 256 whatever the aspect: 8x1 and 1x8 textures of 8 texels (GR_LOD_8),
// drawn with s = x and t = y, show one texel every 32 pixels along their longer side.
TEST_F(BoardTest, LongerSideSpansTwoHundredFiftySixAtEveryAspect)
{
    setModuleState();
    uint16_t texels[8];
    for (int i = 0; i < 8; i++) texels[i] = rgb565((uint32_t)i * 4, 63, (uint32_t)(31 - i * 4));
    for (GrAspectRatio_t aspect : {GR_ASPECT_8x1, GR_ASPECT_1x8}) {
        GrMipMapId_t id = makeTexture(GR_TEXFMT_RGB_565, GR_LOD_8, GR_LOD_8, aspect, GR_MIPMAP_NEAREST,
                                      GR_TEXTURECLAMP_CLAMP, GR_TEXTUREFILTER_POINT_SAMPLED, texels);
        guTexSource(id);
        drawRect(0, 0, 256, 256, 0, 256, 0, 256);
        Frame f = swapAndRead();
        for (int i = 0; i < 8; i++) {
            int x = aspect == GR_ASPECT_8x1 ? 16 + 32 * i : 5, y = aspect == GR_ASPECT_8x1 ? 5 : 16 + 32 * i;
            EXPECT_EQ(pixelAt(f, x, y), dithered565(widen565(texels[i]), physRow(y), x)) << "aspect " << aspect << " texel " << i;
        }
    }
}

// The perspective divide: w = 2 everywhere (oow = 0.5, s/w and t/w halved) gives the picture
// of w = 1, filtered and mipmapped alike: the level of detail loses a level on the halved
// gradients and gains it back on log2(w). The gradients (1.5 and 2.25 texels a pixel) are
// exact in the iterators' fixed point at both scales, so the match is exact.
TEST_F(BoardTest, ConstantWDividesOutExactly)
{
    setModuleState();
    std::vector<uint16_t> texels(87381);
    for (size_t i = 0; i < texels.size(); i++) texels[i] = (uint16_t)(i * 2654435761u >> 7);
    GrMipMapId_t id = guTexAllocateMemory(GR_TMU0, 3, 256, 256, GR_TEXFMT_RGB_565, GR_MIPMAP_NEAREST_DITHER, GR_LOD_1,
                                          GR_LOD_256, GR_ASPECT_1x1, GR_TEXTURECLAMP_WRAP, GR_TEXTURECLAMP_WRAP,
                                          GR_TEXTUREFILTER_BILINEAR, GR_TEXTUREFILTER_BILINEAR, 0.0f, 0);
    guTexDownloadMipMap(id, texels.data(), nullptr);
    guTexSource(id);
    Frame frames[2];
    for (int k = 0; k < 2; k++) {
        float oow = k == 0 ? 1.0f : 0.5f;
        GrVertex v[4] = {vertex(0, 0, -40, 10), vertex(400, 0, 560, 10), vertex(400, 300, 560, 685), vertex(0, 300, -40, 685)};
        for (GrVertex& p : v) {
            p.oow = oow;
            p.tmuvtx[0].sow *= oow;
            p.tmuvtx[0].tow *= oow;
        }
        grBufferClear(0, 0xFF, 0);
        grDrawTriangle(&v[0], &v[1], &v[2]);
        grDrawTriangle(&v[0], &v[2], &v[3]);
        frames[k] = swapAndRead();
    }
    size_t differing = 0, drawn = 0;
    for (size_t i = 0; i < frames[0].size(); i++) {
        differing += frames[0][i] != frames[1][i];
        drawn += frames[0][i] != 0;
    }
    EXPECT_GT(drawn, 50000u);
    EXPECT_EQ(differing, 0u);
}
