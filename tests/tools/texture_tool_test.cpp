// vorthane-tex: writer-to-reader round trips, encoding quality, mipmaps, the commands and their exit codes, and the module's two textures.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "g3df_file.h"
#include "stb_image_write.h"
#include "texel_formats.h"
#include "texture_tool.h"

namespace fs = std::filesystem;

namespace {

// Thirteen formats that the round-trip test crosses with each of its shapes. They cover texels of
// one and of two bytes, with and without a palette or NCC table; a format left out here gets no
// round trip.
const GrTextureFormat_t allFormats[] = {
    GR_TEXFMT_RGB_332,   GR_TEXFMT_YIQ_422,   GR_TEXFMT_ALPHA_8,   GR_TEXFMT_INTENSITY_8, GR_TEXFMT_ALPHA_INTENSITY_44,
    GR_TEXFMT_P_8,       GR_TEXFMT_ARGB_8332, GR_TEXFMT_AYIQ_8422, GR_TEXFMT_RGB_565,     GR_TEXFMT_ARGB_1555,
    GR_TEXFMT_ARGB_4444, GR_TEXFMT_ALPHA_INTENSITY_88, GR_TEXFMT_AP_88,
};

// A smooth picture with every channel moving, alpha included.
Image testImage(int w, int h)
{
    // Coordinates are taken at pixel centres, so u and v stay strictly between 0 and 1 even for a
    // single pixel. Blue swings between 7 and 247, so its cast never meets a negative number. A
    // 1x1 picture has u = v = 0.5, giving red and green 127 and alpha 191.
    Image img;
    img.width = w;
    img.height = h;
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            double u = (x + 0.5) / w, v = (y + 0.5) / h;
            uint32_t r = (uint32_t)(255 * u), g = (uint32_t)(255 * v), b = (uint32_t)(127 + 120 * std::sin(6.28 * (u + v)));
            uint32_t a = (uint32_t)(255 * (1 - u * v));
            img.argb.push_back(a << 24 | r << 16 | g << 8 | b);
        }
    }
    return img;
}

// Returns a signed int so that callers can subtract two channels and take the absolute value;
// unsigned bytes widened to uint32_t would wrap instead.
int channelOf(uint32_t c, int k) { return (int)((c >> (24 - 8 * k)) & 0xFF); }  // k 0 = A, 1 = R, 2 = G, 3 = B

// Gives each test its own empty folder under /tmp and runs the tool against it. `out` and `err`
// hold what the latest run() printed, so a test has to check them before it runs the tool again.
class TextureTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the X's in place, hence a writable array and not a string literal.
        // The resulting path has no closing slash, so the tests add "/" before each name.
        char pattern[] = "/tmp/tools_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override
    {
        // Removing the entries needs write permission on the folder, and one test takes it away
        // for a while; restoring it here keeps the clean-up independent of where that test
        // stopped.
        chmod(dir.c_str(), 0755);
        fs::remove_all(dir);
    }

    // Runs the tool in-process; the last error line lands in `err`.
    int run(std::vector<std::string> args)
    {
        // The tool gets its arguments as main would, with the program's name first. `args` is a
        // copy, so the caller's list is left as it was.
        args.insert(args.begin(), "vorthane-tex");
        std::vector<char*> argv;
        // The pointers lead into the strings of `args`, so `args` may not grow or change from here
        // until the tool returns. The closing null is not counted in the argc passed below.
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // Both streams must be captured before the call and both collected after it, whatever the
        // exit code; googletest allows only one open capture per stream.
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        int code = runTextureTool((int)args.size(), argv.data());
        out = testing::internal::GetCapturedStdout();
        err = testing::internal::GetCapturedStderr();
        return code;
    }

    // Uses EXPECT because googletest's ASSERT macros cannot return from a function that yields a
    // value. The path therefore comes back even when encoding or writing failed, with the failure
    // already recorded.
    std::string writePng(const std::string& name, const Image& img)
    {
        std::vector<uint8_t> png;
        EXPECT_TRUE(encodePng(img, &png));
        std::string reason, path = dir + "/" + name;
        EXPECT_TRUE(writeFileAtomic(path, png.data(), png.size(), &reason)) << reason;
        return path;
    }

    // Lists the folder's direct children only, in no particular order, so callers compare how many
    // there are.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        return names;
    }

    std::string dir, out, err;
};

void expectOneErrorLine(const std::string& err)
{
    // rfind with position 0 can match only at the very start, so this is a prefix test. One
    // newline in all then means a single, finished line with nothing after it.
    EXPECT_EQ(err.rfind("vorthane-tex: ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

}  // namespace

// Encodes each format in each shape, writes the file, reads it back through g3dfDescribe and
// g3dfLoad, and compares texels and tables with what was encoded. Encoded bytes are compared, not
// colours, so the loss of a coarse format plays no part and equality must be exact.
TEST_F(TextureTool, WriterIsTheReadersInverse)
{
    // `largeLod` follows the longer side, whichever it is: 16x2 and 2x16 both expect GR_LOD_16 and
    // differ only in aspect ratio, 8x1 against 1x8.
    struct Shape {
        int w, h;
        bool allLevels;
        GrLOD_t largeLod;
        GrAspectRatio_t aspect;
    };
    const Shape shapes[] = {
        {8, 8, true, GR_LOD_8, GR_ASPECT_1x1},   {16, 2, true, GR_LOD_16, GR_ASPECT_8x1},
        {2, 16, true, GR_LOD_16, GR_ASPECT_1x8}, {8, 4, false, GR_LOD_8, GR_ASPECT_2x1},
        {4, 16, true, GR_LOD_16, GR_ASPECT_1x4}, {1, 1, true, GR_LOD_1, GR_ASPECT_1x1},
    };
    for (GrTextureFormat_t format : allFormats) {
        for (const Shape& s : shapes) {
            std::string label = std::string(g3dfFormatName(format)) + " " + std::to_string(s.w) + "x" + std::to_string(s.h);
            MipChain chain;
            ASSERT_TRUE(buildMipChain(testImage(s.w, s.h), s.allLevels, &chain)) << label;
            Texture3df texture;
            ASSERT_TRUE(encodeTexture(chain, format, &texture)) << label;
            std::vector<uint8_t> bytes;
            ASSERT_TRUE(serialize3df(texture, &bytes)) << label;
            // Every combination reuses this one path, so each write also has to replace the file
            // of the combination before it.
            std::string reason, path = dir + "/rt.3df";
            ASSERT_TRUE(writeFileAtomic(path, bytes.data(), bytes.size(), &reason)) << reason;

            Gu3dfInfo info;
            ASSERT_EQ(g3dfDescribe(path.c_str(), &info), G3dfOk) << label;
            EXPECT_EQ(info.header.format, format) << label;
            EXPECT_EQ(info.header.large_lod, s.largeLod) << label;
            // With a full chain the smallest level is 1x1; with a single level the smallest is
            // also the largest.
            EXPECT_EQ(info.header.small_lod, s.allLevels ? GR_LOD_1 : s.largeLod) << label;
            EXPECT_EQ(info.header.aspect_ratio, s.aspect) << label;
            EXPECT_EQ(info.header.width, (FxU32)s.w) << label;
            EXPECT_EQ(info.header.height, (FxU32)s.h) << label;
            // Fatal on mismatch because this number sizes the buffer below. It counts the texels
            // of all levels and leaves out the palette or NCC table, which is compared separately.
            ASSERT_EQ(info.mem_required, texture.texels.size()) << label;
            std::vector<uint8_t> data(info.mem_required);
            // The order matters: g3dfDescribe tells the size, the caller supplies the memory
            // through info.data, and only then can g3dfLoad fill it.
            info.data = data.data();
            ASSERT_EQ(g3dfLoad(path.c_str(), &info), G3dfOk) << label;
            EXPECT_EQ(data, texture.texels) << label;
            // The table's size tells which member of the table is in use: 80 bytes for an NCC
            // table, 1024 for a palette of 256 four-byte entries. Other formats have no table to
            // compare.
            uint32_t table = g3dfTableBytes(format);
            if (table == 80) {
                EXPECT_EQ(memcmp(&info.table.nccTable, &texture.table.nccTable, sizeof(GuNccTable)), 0) << label;
            }
            if (table == 1024) {
                EXPECT_EQ(memcmp(&info.table.palette, &texture.table.palette, sizeof(GuTexPalette)), 0) << label;
            }
        }
    }
}

TEST(TextureEncoding, DecodesCloseToTheImage)
{
    // Worst channel error allowed for colour and alpha, and mean colour error, per format. The
    // picture spans the whole R-G plane: a hard case for 256 entries and harder for 16x4x4
    // NCC codes; a swapped channel or an unsigned I/Q entry is several times worse.
    struct Quality {
        GrTextureFormat_t format;
        int maxColour, maxAlpha;
        double meanColour;
    };
    // The limits follow from the bit depths. Five bits step by about 8, so rounding costs up to 4;
    // four bits step by 17, costing 8; two bits of blue step by 85, costing 42. One bit of alpha
    // turns 127 into 0, an error of 127. Eight-bit alpha must come back exactly, hence 0; the 0 of
    // formats without alpha is not put to use.
    const Quality quality[] = {
        {GR_TEXFMT_RGB_565, 4, 0, 2.5},      {GR_TEXFMT_ARGB_1555, 4, 127, 2.5}, {GR_TEXFMT_ARGB_4444, 8, 8, 4.5},
        {GR_TEXFMT_ARGB_8332, 42, 0, 16},    {GR_TEXFMT_RGB_332, 42, 0, 16},     {GR_TEXFMT_P_8, 64, 0, 7},
        {GR_TEXFMT_AP_88, 64, 0, 7},         {GR_TEXFMT_YIQ_422, 120, 0, 15},    {GR_TEXFMT_AYIQ_8422, 120, 0, 15},
    };
    Image img = testImage(64, 64);
    MipChain chain;
    // Only one level is built, so the texels correspond one to one with the picture's pixels and
    // can be compared by index.
    ASSERT_TRUE(buildMipChain(img, false, &chain));
    for (const Quality& q : quality) {
        Texture3df t;
        ASSERT_TRUE(encodeTexture(chain, q.format, &t));
        std::vector<uint32_t> decoded(img.argb.size());
        ASSERT_TRUE(decodeTexels(q.format, t.texels.data(), decoded.size(), &t.table, decoded.data()));
        int worstColour = 0, worstAlpha = 0;
        double sum = 0;
        for (size_t i = 0; i < decoded.size(); i++) {
            for (int k = 1; k < 4; k++) {
                int e = std::abs(channelOf(decoded[i], k) - channelOf(img.argb[i], k));
                worstColour = std::max(worstColour, e);
                sum += e;
            }
            // These four formats store no alpha, while the picture's alpha varies from pixel to
            // pixel; comparing it would report errors that say nothing about the encoder.
            bool hasAlpha = q.format != GR_TEXFMT_RGB_565 && q.format != GR_TEXFMT_RGB_332 && q.format != GR_TEXFMT_P_8 &&
                            q.format != GR_TEXFMT_YIQ_422;
            if (hasAlpha) worstAlpha = std::max(worstAlpha, std::abs(channelOf(decoded[i], 0) - channelOf(img.argb[i], 0)));
        }
        // Averages over three colour channels of each texel, 3 x 4096 = 12288 differences; alpha
        // is not part of the mean.
        double mean = sum / (3.0 * (double)decoded.size());
        EXPECT_LE(worstColour, q.maxColour) << g3dfFormatName(q.format);
        EXPECT_LE(worstAlpha, q.maxAlpha) << g3dfFormatName(q.format);
        EXPECT_LE(mean, q.meanColour) << g3dfFormatName(q.format);
    }
}

// A 16x16 picture has 256 pixels, so even if all differ the palette has an entry for each, and
// decoding must return the picture bit for bit rather than an approximation.
TEST(TextureEncoding, FewColoursSurviveAPaletteExactly)
{
    Image img;
    img.width = img.height = 16;
    // The remainder binds before the OR and keeps the product within 24 bits, so alpha stays 255.
    // Pixel 1 is 13 times 0x010307, or 0xFF0D275B; the 256 colours are all different and fill the
    // palette completely.
    for (int i = 0; i < 256; i++) img.argb.push_back(0xFF000000u | (uint32_t)(i * 0x010307 * 13) % 0xFFFFFF);
    MipChain chain;
    ASSERT_TRUE(buildMipChain(img, false, &chain));
    Texture3df t;
    ASSERT_TRUE(encodeTexture(chain, GR_TEXFMT_P_8, &t));
    std::vector<uint32_t> decoded(256);
    ASSERT_TRUE(decodeTexels(GR_TEXFMT_P_8, t.texels.data(), 256, &t.table, decoded.data()));
    EXPECT_EQ(decoded, img.argb);
}

// Encodes one known pixel and checks the raw texel, which pins down the order of the bits and the
// rounding that a round trip alone could hide.
TEST(TextureEncoding, GreysAndAlphaFormats)
{
    Image img;
    img.width = img.height = 1;
    img.argb = {0x80C86432};  // a 128, luma of (200, 100, 50) is 124
    MipChain chain;
    ASSERT_TRUE(buildMipChain(img, false, &chain));
    struct Case {
        GrTextureFormat_t format;
        uint16_t raw;
    };
    // Channels round to the nearest step rather than dropping low bits. For RGB332, blue 50 x 3 /
    // 255 is 0.59 and becomes 1, where a plain shift would give 0; red 200 x 7 / 255 is 5.49 and
    // becomes 5. For ALPHA_INTENSITY_44, alpha 128 / 17 is 7.5 and becomes 8, luma 124 / 17 is 7.3
    // and becomes 7, so the byte is 0x87.
    const Case cases[] = {{GR_TEXFMT_ALPHA_8, 0x80},       {GR_TEXFMT_INTENSITY_8, 124},
                          {GR_TEXFMT_ALPHA_INTENSITY_44, 0x87}, {GR_TEXFMT_ALPHA_INTENSITY_88, 0x807C},
                          {GR_TEXFMT_ARGB_1555, 0x8000 | 24 << 10 | 12 << 5 | 6}, {GR_TEXFMT_RGB_332, 5 << 5 | 3 << 2 | 1}};
    for (const Case& c : cases) {
        Texture3df t;
        ASSERT_TRUE(encodeTexture(chain, c.format, &t));
        uint16_t raw = t.texels[0];
        // A two-byte texel is read in the machine's own byte order, as a 16-bit word; a one-byte
        // format keeps just the first byte taken above.
        if (texelBytes(c.format) == 2) memcpy(&raw, t.texels.data(), 2);
        EXPECT_EQ(raw, c.raw) << g3dfFormatName(c.format);
    }
}

TEST(Mipmaps, BoxFilterInLinearLightWeightedByAlpha)
{
    Image checker;
    checker.width = checker.height = 2;
    checker.argb = {0xFF000000, 0xFFFFFFFF, 0xFFFFFFFF, 0xFF000000};
    Image half;
    halveImage(checker, &half);
    ASSERT_EQ(half.width, 1);
    ASSERT_EQ(half.height, 1);
    // Half the light of white is sRGB 188, not 128.
    EXPECT_EQ(half.argb[0], 0xFFBCBCBCu);

    Image clearGreen;
    clearGreen.width = clearGreen.height = 2;
    // One opaque red pixel among three clear green ones. Alpha averages plainly, 255 / 4 = 63.75,
    // which rounds to 0x40, while colour is weighted by alpha, so red stays at its full 0xFF
    // instead of darkening or turning green.
    clearGreen.argb = {0xFFFF0000, 0x0000FF00, 0x0000FF00, 0x0000FF00};
    halveImage(clearGreen, &half);
    EXPECT_EQ(half.argb[0], 0x40FF0000u);  // clear texels lend no colour

    // A side already at 1 stays at 1 and only the other is halved, so each result comes from two
    // pixels. Equal pairs must come through unchanged, without loss in the trip to linear light
    // and back.
    Image row;
    row.width = 4;
    row.height = 1;
    row.argb = {0xFF000000, 0xFF000000, 0xFFFFFFFF, 0xFFFFFFFF};
    halveImage(row, &half);
    ASSERT_EQ(half.width, 2);
    ASSERT_EQ(half.height, 1);
    EXPECT_EQ(half.argb[0], 0xFF000000u);
    EXPECT_EQ(half.argb[1], 0xFFFFFFFFu);

    MipChain chain;
    ASSERT_TRUE(buildMipChain(testImage(32, 4), true, &chain));
    // The levels are 32x4, 16x2, 8x1, 4x1, 2x1 and 1x1: the chain goes on until both sides are 1,
    // not just the shorter one.
    EXPECT_EQ(chain.levelCount, 6);
    EXPECT_EQ(chain.levels[5].width, 1);
    EXPECT_EQ(chain.levels[5].height, 1);
    // 12 is not a power of two, so the chain is refused.
    EXPECT_FALSE(buildMipChain(testImage(12, 4), true, &chain));
}

TEST(BoardSizes, LimitsAndFitting)
{
    struct SizeCase {
        int w, h;
        bool takes;
        int fitW, fitH;
    };
    // An accepted size has sides that are powers of two up to 256 and at most 8 to 1. Fitting
    // respects the proportions: 200 alone is nearer to 256, but 300x200 expects 256x128, since 200
    // x 256 / 300 is about 171. Where the ratio is too steep the short side is raised, so 256x16
    // becomes 256x32.
    const SizeCase cases[] = {
        {256, 256, true, 256, 256}, {256, 32, true, 256, 32},  {1, 8, true, 1, 8},      {1, 1, true, 1, 1},
        {256, 16, false, 256, 32},  {512, 512, false, 256, 256}, {300, 200, false, 256, 128}, {1000, 10, false, 256, 32},
        {3, 5, false, 2, 4},        {24, 16, false, 32, 16},   {2, 32, false, 4, 32},
    };
    for (const SizeCase& c : cases) {
        EXPECT_EQ(boardTakesSize(c.w, c.h), c.takes) << c.w << "x" << c.h;
        int w = 0, h = 0;
        boardFitSize(c.w, c.h, &w, &h);
        EXPECT_EQ(w, c.fitW) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.fitH) << c.w << "x" << c.h;
        // Whatever the fitting gives must itself be a size the board takes, or a resized picture
        // would be refused after all.
        EXPECT_TRUE(boardTakesSize(w, h)) << c.w << "x" << c.h;
    }
}

TEST_F(TextureTool, ConvertInfoExportRoundTrip)
{
    Image img = testImage(16, 8);
    // RGB565 stores no alpha, and the comparison below includes the alpha channel, so the picture
    // has to be opaque from the start.
    for (uint32_t& c : img.argb) c |= 0xFF000000u;
    std::string png = writePng("in.png", img);
    // The format is given in capitals here and reported by info in small letters, so names are
    // accepted regardless of case.
    ASSERT_EQ(run({"convert", png, dir + "/t.3df", "--format", "RGB565"}), ToolOk) << err;
    ASSERT_EQ(run({"info", dir + "/t.3df"}), ToolOk) << err;
    EXPECT_NE(out.find("format: rgb565"), std::string::npos) << out;
    EXPECT_NE(out.find("levels: 5: 16x8 8x4 4x2 2x1 1x1"), std::string::npos) << out;
    // The five levels hold 128 + 32 + 8 + 2 + 1 = 171 texels of two bytes each, 342 bytes in all.
    EXPECT_NE(out.find("mem_required: 342"), std::string::npos) << out;
    ASSERT_EQ(run({"export", dir + "/t.3df", dir + "/out.png"}), ToolOk) << err;
    Image back;
    std::string reason;
    ASSERT_TRUE(loadImageFile(dir + "/out.png", &back, &reason)) << reason;
    ASSERT_EQ(back.width, 16);
    ASSERT_EQ(back.height, 8);
    for (size_t i = 0; i < img.argb.size(); i++)
        for (int k = 0; k < 4; k++) ASSERT_LE(std::abs(channelOf(back.argb[i], k) - channelOf(img.argb[i], k)), 4) << i;
    // Levels count from 0, the largest, so level 1 of a 16x8 texture is the 8x4 one.
    ASSERT_EQ(run({"export", dir + "/t.3df", dir + "/l1.png", "--level", "1"}), ToolOk) << err;
    ASSERT_TRUE(loadImageFile(dir + "/l1.png", &back, &reason)) << reason;
    EXPECT_EQ(back.width, 8);
    EXPECT_EQ(back.height, 4);

    // A JPEG (no alpha) comes in opaque.
    std::vector<uint8_t> rgb;
    for (uint32_t c : img.argb) {
        for (int k = 1; k < 4; k++) rgb.push_back((uint8_t)channelOf(c, k));
    }
    std::string jpeg = dir + "/in.jpg";
    ASSERT_TRUE(stbi_write_jpg(jpeg.c_str(), 16, 8, 3, rgb.data(), 95));
    ASSERT_EQ(run({"convert", jpeg, dir + "/j.3df", "--format", "argb4444"}), ToolOk) << err;
    ASSERT_EQ(run({"export", dir + "/j.3df", dir + "/j.png"}), ToolOk) << err;
    ASSERT_TRUE(loadImageFile(dir + "/j.png", &back, &reason)) << reason;
    double sum = 0;
    for (size_t i = 0; i < img.argb.size(); i++) {
        ASSERT_EQ(channelOf(back.argb[i], 0), 255) << i;
        for (int k = 1; k < 4; k++) sum += std::abs(channelOf(back.argb[i], k) - channelOf(img.argb[i], k));
    }
    // JPEG loses detail in ways that have no tidy limit per pixel, and ARGB4444 adds up to 8 of
    // its own, so colour is held to a mean error; alpha was checked exactly for each pixel.
    EXPECT_LT(sum / (3.0 * (double)img.argb.size()), 10.0);

    ASSERT_EQ(run({"convert", png, dir + "/p.3df", "--format", "ap88", "--no-mipmaps"}), ToolOk) << err;
    ASSERT_EQ(run({"info", dir + "/p.3df"}), ToolOk) << err;
    EXPECT_NE(out.find("table: palette"), std::string::npos) << out;
    // Without mipmaps the range starts and ends at the same size, the longer side of 16x8.
    EXPECT_NE(out.find("lod range: 16 16"), std::string::npos) << out;
}

// Runs the tool on each kind of bad argument, input and output, and expects the matching exit
// code, one error line and an unchanged folder. The inputs it needs are made first, so that they
// are part of the count taken before each run.
TEST_F(TextureTool, ErrorsHaveTheirExitCodesAndLeaveNothing)
{
    std::string png = writePng("odd.png", testImage(24, 16));
    std::string good = writePng("good.png", testImage(8, 8));
    {
        std::ofstream text(dir + "/text.png");
        text << "not an image\n";
    }
    {
        std::ofstream fake(dir + "/fake.png", std::ios::binary);
        // The eight-byte PNG signature is genuine and the rest is not, so the file is recognised
        // as PNG and fails only when it is decoded.
        fake << "\x89PNG\r\n\x1a\n" << "garbage that is not a PNG stream";
    }
    {
        std::ofstream cut(dir + "/cut.3df", std::ios::binary);
        // The header is complete and promises levels of 2x2 and 1x1: five texels, or 10 bytes in
        // RGB565. Only 8 follow, so the data is what falls short.
        cut << "3df v1.1\nrgb565\nlod range: 1 2\naspect ratio: 1 1\n" << "12345678";
    }
    struct ErrorCase {
        const char* name;
        std::vector<std::string> args;
        int code;
        const char* output;  // must not exist afterwards
    };
    // The "bad level" case names a truncated file yet expects ToolUsage: arguments are judged
    // before the input is opened. `output` is null where the command has no output file, or where
    // the target is a missing folder or one that already exists.
    const ErrorCase cases[] = {
        {"no command", {}, ToolUsage, nullptr},
        {"unknown command", {"shrink"}, ToolUsage, nullptr},
        {"convert without format", {"convert", good, dir + "/o.3df"}, ToolUsage, "o.3df"},
        {"unknown format", {"convert", good, dir + "/o.3df", "--format", "argb8888"}, ToolUsage, "o.3df"},
        {"unknown option", {"convert", good, dir + "/o.3df", "--format", "p8", "--fast"}, ToolUsage, "o.3df"},
        {"bad level", {"export", dir + "/cut.3df", dir + "/o.png", "--level", "x"}, ToolUsage, "o.png"},
        {"missing image", {"convert", dir + "/none.png", dir + "/o.3df", "--format", "p8"}, ToolBadInput, "o.3df"},
        {"not an image", {"convert", dir + "/text.png", dir + "/o.3df", "--format", "p8"}, ToolBadInput, "o.3df"},
        {"damaged png", {"convert", dir + "/fake.png", dir + "/o.3df", "--format", "p8"}, ToolBadInput, "o.3df"},
        {"folder as image", {"convert", dir, dir + "/o.3df", "--format", "p8"}, ToolBadInput, "o.3df"},
        {"not a power of two", {"convert", png, dir + "/o.3df", "--format", "rgb565"}, ToolBadInput, "o.3df"},
        {"truncated 3df info", {"info", dir + "/cut.3df"}, ToolBadInput, nullptr},
        {"truncated 3df export", {"export", dir + "/cut.3df", dir + "/o.png"}, ToolBadInput, "o.png"},
        {"output in a missing folder", {"convert", good, dir + "/none/o.3df", "--format", "i8"}, ToolCannotWrite, nullptr},
        {"output is a folder", {"convert", good, dir, "--format", "i8"}, ToolCannotWrite, nullptr},
        {"defaults into a file", {"make-defaults", good}, ToolCannotWrite, nullptr},
    };
    for (const ErrorCase& c : cases) {
        std::vector<std::string> before = entries();
        EXPECT_EQ(run(c.args), c.code) << c.name << ": " << err;
        expectOneErrorLine(err);
        // Counting entries also catches a leftover under another name, such as a temporary file
        // from an unfinished write, which the check on `output` would miss.
        EXPECT_EQ(entries().size(), before.size()) << c.name << ": something was left behind";
        if (c.output) {
            EXPECT_FALSE(fs::exists(dir + "/" + c.output)) << c.name;
        }
    }
    EXPECT_EQ(run({"convert", png, dir + "/o.3df", "--format", "rgb565"}), ToolBadInput);
    EXPECT_NE(err.find("is 24x16"), std::string::npos) << "the size message names the size: " << err;

    // The same 24x16 picture that was just refused passes once --resize fits it to 32x16, the size
    // the fitting table expects.
    ASSERT_EQ(run({"convert", png, dir + "/fit.3df", "--format", "rgb565", "--resize"}), ToolOk) << err;
    Gu3dfInfo info;
    ASSERT_EQ(g3dfDescribe((dir + "/fit.3df").c_str(), &info), G3dfOk);
    EXPECT_EQ(info.header.width, 32u);
    EXPECT_EQ(info.header.height, 16u);

    // Root may write to a folder whatever its mode, so the refusal can be tested only as another
    // user. Mode 0555 still lets the tool read good.png, which leaves creating the output as the
    // one step that fails.
    if (geteuid() != 0) {
        chmod(dir.c_str(), 0555);
        EXPECT_EQ(run({"convert", good, dir + "/ro.3df", "--format", "i8"}), ToolCannotWrite);
        chmod(dir.c_str(), 0755);
        EXPECT_FALSE(fs::exists(dir + "/ro.3df"));
    }
}

// Help counts as success and goes to standard output, not to the error stream. Each command's own
// help must show its usage and the exit codes, so that a reader need not go back to the general
// page.
TEST_F(TextureTool, HelpTeaches)
{
    ASSERT_EQ(run({"--help"}), ToolOk);
    for (const char* word : {"make-defaults", "convert", "info", "export", "exit codes", "rgb565", "ayiq8422"})
        EXPECT_NE(out.find(word), std::string::npos) << word;
    for (const char* command : {"make-defaults", "convert", "info", "export"}) {
        ASSERT_EQ(run({command, "--help"}), ToolOk) << command;
        EXPECT_NE(out.find(std::string("vorthane-tex ") + command), std::string::npos) << command;
        EXPECT_NE(out.find("exit codes"), std::string::npos) << command;
    }
}

namespace {

// Mean absolute channel difference across the wrap seam against that between interior
// neighbours, in one direction (dx, dy is 1, 0 or 0, 1).
double seamRatio(const Image& img, int dx, int dy)
{
    // Sums the differences of red, green and blue; alpha is left out.
    auto diff = [](uint32_t a, uint32_t b) {
        int d = 0;
        for (int k = 1; k < 4; k++) d += std::abs(channelOf(a, k) - channelOf(b, k));
        return d;
    };
    auto at = [&img](int x, int y) { return img.argb[(size_t)y * img.width + x]; };
    double seam = 0, interior = 0;
    // `n` is how many lines cross the seam and `along` how many pixels each has. `along` must be
    // at least 2, since a line has along - 1 interior pairs and the mean divides by that.
    int n = dx ? img.height : img.width;
    int along = dx ? img.width : img.height;
    for (int i = 0; i < n; i++) {
        for (int j = 0; j + 1 < along; j++)
            interior += dx ? diff(at(j, i), at(j + 1, i)) : diff(at(i, j), at(i, j + 1));
        seam += dx ? diff(at(along - 1, i), at(0, i)) : diff(at(i, along - 1), at(i, 0));
    }
    interior /= (double)n * (along - 1);
    seam /= n;
    // The added half keeps the division defined for a flat picture, whose interior is 0, and stops
    // a nearly flat one from blowing up a tiny seam.
    return seam / (interior + 0.5);
}

// Reads a texture file back as a picture. On failure the picture comes back without pixels, so
// callers check its size before relying on a loop over them.
Image decodeLevel0(const std::string& path)
{
    Gu3dfInfo info;
    Image img;
    if (g3dfDescribe(path.c_str(), &info) != G3dfOk) return img;
    std::vector<uint8_t> data(info.mem_required);
    info.data = data.data();
    if (g3dfLoad(path.c_str(), &info) != G3dfOk) return img;
    img.width = (int)info.header.width;
    img.height = (int)info.header.height;
    img.argb.resize((size_t)img.width * img.height);
    // The data holds all levels with the largest first, so decoding just width x height texels
    // from its start yields level 0.
    decodeTexels(info.header.format, data.data(), img.argb.size(), &info.table, img.argb.data());
    return img;
}

// Folds the file's bytes into 64 bits, XOR first and then multiply, so both their values and their
// order count. The cast to uint8_t stops bytes above 0x7F from being sign-extended where char is
// signed.
uint64_t fnv1a(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    uint64_t h = 1469598103934665603ull;
    for (char c; in.get(c);) h = (h ^ (uint8_t)c) * 1099511628211ull;
    return h;
}

}  // namespace

// Proves that the seam measure can fail, so that a low ratio for the default textures means
// something. Neighbours in the ramp differ by 4 and the wrap jumps by 252, giving 252 / 4.5 = 56,
// far above the 10 asked for.
TEST(SeamCheck, CatchesAnImageThatDoesNotTile)
{
    Image ramp;
    ramp.width = ramp.height = 64;
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) ramp.argb.push_back(0xFF000000u | (uint32_t)(x * 4) << 16 | (uint32_t)(y * 4));
    EXPECT_GT(seamRatio(ramp, 1, 0), 10.0);
    EXPECT_GT(seamRatio(ramp, 0, 1), 10.0);
}

// Makes the default textures twice and requires identical files, then checks their header, tiling
// and fingerprints. Anything that varies between runs, such as an unseeded random number, would
// fail the first comparison.
TEST_F(TextureTool, DefaultTexturesAreStableTileAndLoad)
{
    ASSERT_EQ(run({"make-defaults", dir + "/a"}), ToolOk) << err;
    ASSERT_EQ(run({"make-defaults", dir + "/b"}), ToolOk) << err;
    for (const char* name : {"tripper3p.3df", "clouds2.3df"}) {
        std::string a = dir + "/a/" + name, b = dir + "/b/" + name;
        std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
        // Two files that could not be opened would both read as empty and compare equal; the
        // g3dfDescribe check below is what catches that.
        std::string bytesA((std::istreambuf_iterator<char>(fa)), {}), bytesB((std::istreambuf_iterator<char>(fb)), {});
        EXPECT_EQ(bytesA, bytesB) << name << " differs between runs";
        Gu3dfInfo info;
        ASSERT_EQ(g3dfDescribe(a.c_str(), &info), G3dfOk) << name;
        EXPECT_EQ(info.header.format, GR_TEXFMT_RGB_565);
        EXPECT_EQ(info.header.large_lod, GR_LOD_256);
        EXPECT_EQ(info.header.small_lod, GR_LOD_1);
        EXPECT_EQ(info.header.aspect_ratio, GR_ASPECT_1x1);
        // A full chain from 256x256 to 1x1 has 87381 texels, at two bytes each.
        EXPECT_EQ(info.mem_required, 174762u);
        // Both textures repeat (the backdrop in both directions, the sphere cell by cell).
        Image img = decodeLevel0(a);
        ASSERT_EQ(img.width, 256) << name;
        // The step across the wrap may be at most about twice an ordinary step between neighbours,
        // so that no edge shows where the texture repeats.
        EXPECT_LT(seamRatio(img, 1, 0), 2.0) << name;
        EXPECT_LT(seamRatio(img, 0, 1), 2.0) << name;
    }
    // The committed fingerprints: a change to either design shows here and in the diff.
    EXPECT_EQ(fnv1a(dir + "/a/tripper3p.3df"), 0xddb786d404c69906ull) << std::hex << fnv1a(dir + "/a/tripper3p.3df");
    EXPECT_EQ(fnv1a(dir + "/a/clouds2.3df"), 0x9d7bafd0fa716410ull) << std::hex << fnv1a(dir + "/a/clouds2.3df");
}

TEST_F(TextureTool, TripperIsVivid)
{
    ASSERT_EQ(run({"make-defaults", dir}), ToolOk) << err;
    Image img = decodeLevel0(dir + "/tripper3p.3df");
    ASSERT_EQ(img.argb.size(), 65536u);
    int sextants[6] = {};
    double saturation = 0;
    for (uint32_t c : img.argb) {
        int r = channelOf(c, 1), g = channelOf(c, 2), b = channelOf(c, 3);
        int mx = std::max({r, g, b}), mn = std::min({r, g, b});
        // Black has neither hue nor a defined saturation, and the division below would be by zero.
        // It still counts as 0 in the mean, which divides by all 65536 pixels.
        if (mx == 0) continue;
        saturation += (double)(mx - mn) / mx;
        // The hue on a scale of 0 to 6, taken from the strongest channel. Where red leads, g - b
        // can be negative, so 6 is added and wrapped: (200, 0, 100) gives -0.5 and becomes 5.5,
        // sextant 5. Greys have no hue and count as 0.
        double h = mx == mn ? 0 : mx == r ? std::fmod((double)(g - b) / (mx - mn) + 6, 6) : mx == g ? (double)(b - r) / (mx - mn) + 2 : (double)(r - g) / (mx - mn) + 4;
        sextants[(int)h % 6]++;
    }
    EXPECT_GT(saturation / 65536, 0.6);
    // Each sixth of the colour circle must hold more than 3276 pixels, about 5 percent, so no
    // family of hues may be missing.
    for (int s = 0; s < 6; s++) EXPECT_GT(sextants[s], 65536 / 20) << "hue sextant " << s;
}

TEST(CloudsImage, ClearSkyAndCloudBoth)
{
    Image img;
    makeCloudsImage(&img);
    int white = 0, blue = 0;
    for (uint32_t c : img.argb) {
        int r = channelOf(c, 1), b = channelOf(c, 3);
        // The two tests cannot both hold: red above 190 would need blue above 270. A pixel may
        // also be neither, such as the soft edge of a cloud.
        if (r > 190 && b > 190) white++;
        if (b > r + 80) blue++;
    }
    EXPECT_GT(white, 65536 / 10);
    EXPECT_GT(blue, 65536 / 3);
}

// The player's pictures: any size made into the module's own kind of texture, cut to the centre
// square rather than stretched, and only PNG, JPEG and WebP taken.
TEST_F(TextureTool, PicturesBecomeTexturesOfTheModulesOwnKind)
{
    // 300x100: a green centre square between red sides.
    Image wide;
    // The centre square covers x from 100 to 199, exactly the green part, so any red in the result
    // means the picture was squeezed or cut off-centre.
    wide.width = 300;
    wide.height = 100;
    for (int y = 0; y < 100; y++)
        for (int x = 0; x < 300; x++) wide.argb.push_back(x >= 100 && x < 200 ? 0xFF00C000u : 0xFFE00000u);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(encodeModuleTexture(wide, &bytes));
    std::string path = dir + "/wide.3df";
    std::string reason;
    ASSERT_TRUE(writeFileAtomic(path, bytes.data(), bytes.size(), &reason)) << reason;
    Gu3dfInfo info;
    ASSERT_EQ(g3dfDescribe(path.c_str(), &info), G3dfOk);
    EXPECT_EQ(info.header.format, GR_TEXFMT_RGB_565);
    EXPECT_EQ(info.header.large_lod, GR_LOD_256);
    EXPECT_EQ(info.header.small_lod, GR_LOD_1);
    EXPECT_EQ(info.header.aspect_ratio, GR_ASPECT_1x1);
    EXPECT_EQ(info.mem_required, 174762u);
    Image level = decodeLevel0(path);
    ASSERT_EQ(level.width, 256);
    for (uint32_t c : level.argb) {
        ASSERT_LT(channelOf(c, 1), 16) << std::hex << c;   // no red from the sides
        // The green put in is 192; the margin of 16 leaves room for resizing and for RGB565
        // rounding, while a blend with the red sides would still show.
        ASSERT_GT(channelOf(c, 2), 176) << std::hex << c;
    }

    std::vector<uint8_t> png;
    ASSERT_TRUE(encodePng(wide, &png));
    Image back;
    ASSERT_TRUE(decodePictureBytes(png.data(), png.size(), &back, &reason)) << reason;
    // PNG is lossless, so every pixel must return exactly, alpha included.
    EXPECT_EQ(back.argb, wide.argb);
    struct Refused {
        std::string bytes, says;
    };
    // The four are an unknown signature, a real PNG cut to 40 bytes, a WebP header with junk
    // behind it, and no bytes at all. The WebP string needs its explicit length of 22 because it
    // contains zero bytes.
    for (const Refused& r : {Refused{"GIF89a.....", "not a PNG, JPEG or WebP"},
                             Refused{std::string((const char*)png.data(), 40), "damaged"},
                             Refused{std::string("RIFF\x10\0\0\0WEBPVP8 broken", 22), "damaged WebP"}, Refused{"", "not a PNG"}}) {
        EXPECT_FALSE(decodePictureBytes((const uint8_t*)r.bytes.data(), r.bytes.size(), &back, &reason));
        EXPECT_NE(reason.find(r.says), std::string::npos) << reason;
    }
    EXPECT_FALSE(loadPictureFile(dir + "/none.png", &back, &reason));
    EXPECT_NE(reason.find("none.png"), std::string::npos) << reason;
}

// The tool and the player read a file's bytes alike, and each says in its own words why one is
// refused: the tool takes PNG and JPEG only, the player WebP too, within 64 MB.
TEST_F(TextureTool, ImageAndPictureFilesAreRefusedWithTheirReasons)
{
    auto write = [&](const std::string& name, const std::string& bytes) {
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before its path is returned.
        std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
        return dir + "/" + name;
    };
    // A PNG's signature and header chunk only, for a picture one pixel wider than is taken.
    std::string wide = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x40\x01\0\0\0\x01\x08\x06\0\0\0\0\0\0\0", 33);
    // The width field 0x4001 is 16385 and the height is 1. With no pixel data in the file, the
    // size has to be refused from the header alone, before any decoding.
    std::string tooWide = write("wide.png", wide);
    std::string text = write("text.png", "not an image\n");
    std::string cut = write("cut.png", std::string("\x89PNG\r\n\x1a\n", 8) + "garbage that is not a PNG stream");
    std::string webp = write("broken.webp", std::string("RIFF\x10\0\0\0WEBPVP8 broken", 22));
    std::string none = dir + "/none.png";
    {
        std::ofstream big(dir + "/big.jpg", std::ios::binary);
        big << "\xFF\xD8\xFF";
        // Seeking past the end and writing one byte makes the file just over 64 MB without writing
        // all of it; on most file systems the gap takes no space.
        big.seekp((64L << 20) + 1);
        big << '\0';
    }
    struct Case {
        std::string path, tool, player;
    };
    // The messages are compared whole, so a change of wording in either reader has to be repeated
    // here. For big.jpg the two differ in kind: the player stops at the file's size, while the
    // tool goes on and finds the image damaged.
    const Case cases[] = {
        {none, "cannot open " + none + ": No such file or directory", "cannot open " + none + ": No such file or directory"},
        {dir, dir + " is not a regular file", dir + " is not a regular file"},
        {text, text + " is not a PNG or JPEG image", text + ": not a PNG, JPEG or WebP image"},
        {webp, webp + " is not a PNG or JPEG image", webp + ": damaged WebP image"},
        {cut, cut + ": damaged image (unknown image type)", cut + ": damaged image (unknown image type)"},
        {tooWide, tooWide + ": 16385x1 is beyond the tool's limit of 16384 a side", tooWide + ": 16385x1 is beyond the limit of 16384 a side"},
        {dir + "/big.jpg", dir + "/big.jpg: damaged image (unknown image type)", dir + "/big.jpg is larger than a picture can be here (64 MB at most)"},
    };
    for (const Case& c : cases) {
        Image image;
        std::string reason;
        EXPECT_FALSE(loadImageFile(c.path, &image, &reason));
        EXPECT_EQ(reason, c.tool);
        // Cleared so that the tool's message cannot pass for the player's where both expect the
        // same words.
        reason.clear();
        EXPECT_FALSE(loadPictureFile(c.path, &image, &reason));
        EXPECT_EQ(reason, c.player);
    }
}
