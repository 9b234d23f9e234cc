// The .3df reader: tiny files made here, hostile headers, truncation, Z: paths and the real sample files.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "g3df_file.h"
#include "texel_formats.h"

namespace fs = std::filesystem;

namespace {

// Writes small texture files into a temporary folder and runs them through the two-step reader:
// g3dfDescribe fills a record from the path, the caller points info.data at mem_required bytes,
// and g3dfLoad opens the path again and fills that buffer and the record's table. Because the file
// is read twice, the load must also notice a file or record that changed in between. The gu3df
// calls are checked beside them as yes-or-no forms of the same answers. Further tests use a folder
// of real sample files and a repeatable run of random edits.
class G3dfReader : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, so the pattern must be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/formats_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Binary mode keeps NUL and newline bytes exactly as given. Writing a name again replaces the
    // old contents, which the loops below rely on, and the stream is closed by its destructor
    // before the caller uses the path.
    std::string write(const std::string& name, const std::string& bytes)
    {
        std::string path = dir + "/" + name;
        std::ofstream out(path, std::ios::binary);
        out.write(bytes.data(), (std::streamsize)bytes.size());
        return path;
    }

    std::string dir;
};

// Builds the four header lines, each ended by one LF, so whatever is appended starts right at the
// table or texel data. The arguments go in unchecked, which lets the tests pass malformed words.
std::string headerOf(const char* format, const char* lods, const char* aspect)
{
    return std::string("3df v1.1\n") + format + "\nlod range: " + lods + "\naspect ratio: " + aspect + "\n";
}

std::string bytesOf(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values) s.push_back((char)v);
    return s;
}

// The record is filled with 0x5A first, so a field the reader forgets to set shows up as a wrong
// value instead of a lucky zero.
G3dfStatus describe(const std::string& path, Gu3dfInfo* info)
{
    memset(info, 0x5A, sizeof *info);
    return g3dfDescribe(path.c_str(), info);
}

}  // namespace

TEST_F(G3dfReader, Rgb565WideLevelsSwapToNative)
{
    // 2x1 then 1x1: three texels, most significant byte first in the file.
    std::string path = write("a.3df", headerOf("rgb565", "1 2", "2 1") + bytesOf({0xF8, 0x00, 0x12, 0x34, 0x00, 0x1F}));
    Gu3dfInfo info;
    ASSERT_EQ(describe(path, &info), G3dfOk);
    EXPECT_EQ(info.header.width, 2u);
    EXPECT_EQ(info.header.height, 1u);
    EXPECT_EQ(info.header.small_lod, GR_LOD_1);
    EXPECT_EQ(info.header.large_lod, GR_LOD_2);
    EXPECT_EQ(info.header.aspect_ratio, GR_ASPECT_2x1);
    EXPECT_EQ(info.header.format, GR_TEXFMT_RGB_565);
    ASSERT_EQ(info.mem_required, 6u);
    // Three texels need 6 bytes; the fourth word is a guard that must keep its 0xAAAA.
    uint16_t data[4] = {0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA};
    info.data = data;
    ASSERT_EQ(g3dfLoad(path.c_str(), &info), G3dfOk);
    EXPECT_EQ(data[0], 0xF800);
    EXPECT_EQ(data[1], 0x1234);
    EXPECT_EQ(data[2], 0x001F);
    EXPECT_EQ(data[3], 0xAAAA) << "wrote past mem_required";
    // The record is described again with info.data already set. The pointer has to survive this,
    // because a load with a null buffer is refused.
    EXPECT_TRUE(gu3dfGetInfo(path.c_str(), &info));
    EXPECT_TRUE(gu3dfLoad(path.c_str(), &info));
}

TEST_F(G3dfReader, NccTableIsMaskedAndPacked)
{
    std::string table;
    auto word = [&table](int v) {
        table.push_back((char)((v >> 8) & 0xFF));
        table.push_back((char)(v & 0xFF));
    };
    for (int i = 0; i < 16; i++) word(0x0100 | (i * 17));  // the high byte must be dropped
    for (int i = 0; i < 12; i++) word(i == 0 ? 0xFFF5 : i);  // -11 sign-extended to 16 bits
    // The last Q word, 0xFF00, has bits above the ninth set; masking with 0x1FF must leave 0x100.
    for (int i = 0; i < 12; i++) word(i == 11 ? 0xFF00 : 0x0100 + i);
    std::string path = write("y.3df", headerOf("AYIQ8422", "1 1", "1 1") + table + bytesOf({0x80, 0x54}));
    Gu3dfInfo info;
    ASSERT_EQ(describe(path, &info), G3dfOk);
    EXPECT_EQ(info.header.format, GR_TEXFMT_AYIQ_8422);
    ASSERT_EQ(info.mem_required, 2u);
    uint16_t texel = 0;
    info.data = &texel;
    ASSERT_EQ(g3dfLoad(path.c_str(), &info), G3dfOk);
    const GuNccTable& ncc = info.table.nccTable;
    EXPECT_EQ(ncc.yRGB[0], 0);
    EXPECT_EQ(ncc.yRGB[15], 255);
    EXPECT_EQ(ncc.iRGB[0][0], 0x1F5);  // raw 9-bit pattern, not -11
    EXPECT_EQ(ncc.iRGB[3][2], 11);
    EXPECT_EQ(ncc.qRGB[0][1], 0x101);
    EXPECT_EQ(ncc.qRGB[3][2], 0x100);
    EXPECT_EQ(ncc.packed_data[0], 0x33221100u);
    EXPECT_EQ(ncc.packed_data[3], 0xFFEEDDCCu);
    EXPECT_EQ(ncc.packed_data[4], (0x1F5u << 18) | (1u << 9) | 2u);
    EXPECT_EQ(ncc.packed_data[11], (0x109u << 18) | (0x10Au << 9) | 0x100u);
    EXPECT_EQ(texel, 0x8054);
    // y[5] = 85, I[1] = (3, 4, 5), Q[0] = (0x100 = -256, 0x101 = -255, 0x102 = -254): clamps to 0.
    uint32_t argb = 0;
    ASSERT_TRUE(decodeTexels(info.header.format, &texel, 1, &info.table, &argb));
    EXPECT_EQ(argb, 0x80000000u);
}

TEST_F(G3dfReader, PaletteIsBigEndian)
{
    std::string table;
    // Entry i is the bytes 00, i, 80, 255 - i, so a reversed byte order cannot give the same
    // value: entry 0 must read 0x000080FF and entry 255 must read 0x00FF8000.
    for (int i = 0; i < 256; i++) table += bytesOf({0x00, i, 0x80, 255 - i});
    // The levels are 2x2 and 1x1, so five one-byte indices follow the palette. They are copied as
    // they stand; only wider units are swapped.
    std::string path = write("p.3df", headerOf("p8", "1 2", "1 1") + table + bytesOf({0, 1, 2, 255, 7}));
    Gu3dfInfo info;
    ASSERT_EQ(describe(path, &info), G3dfOk);
    ASSERT_EQ(info.mem_required, 5u);
    uint8_t data[5] = {};
    info.data = data;
    ASSERT_EQ(g3dfLoad(path.c_str(), &info), G3dfOk);
    EXPECT_EQ(info.table.palette.data[0], 0x000080FFu);
    EXPECT_EQ(info.table.palette.data[255], 0x00FF8000u);
    EXPECT_EQ(data[3], 255);
    EXPECT_EQ(data[4], 7);
}

TEST_F(G3dfReader, HostileHeaders)
{
    struct HostileCase {
        const char* name;
        std::string bytes;
        G3dfStatus expected;
    };
    const std::string two = bytesOf({0x12, 0x34});
    // A full square chain from 256 down to 1 has 65536 + 16384 + ... + 1 = 87381 texels, or 174762
    // bytes at two bytes each. The octal and hex rows pass only if the number is read as exactly
    // 256, because any other size would not match this length.
    const std::string fullChain(174762, '\x42');
    // The expected status also fixes the order of the checks: a bad lod or aspect is reported
    // although the two data bytes would not fit it either. 4294967552 is 2^32 + 256 and 4294967297
    // is 2^32 + 1, which would look valid if cut to 32 bits. The NUL row passes its length of 50,
    // since the string would otherwise end at the NUL. A line may hold 98 characters before its LF
    // and no more. In the yiq row the 80 zero bytes are exactly the table, so the texel is what is
    // missing.
    const HostileCase cases[] = {
        {"sound", headerOf("rgb565", "1 1", "1 1") + two, G3dfOk},
        {"upper-case format", headerOf("RGB565", "1 1", "1 1") + two, G3dfOk},
        {"crlf lines", "3df v1.1\r\nrgb565\r\nlod range: 1 1\r\naspect ratio: 1 1\r\n" + two, G3dfOk},
        {"tabs", "3df\tv1.0\nrgb565\nlod\trange:\t1\t1\naspect ratio:\t1 1\n" + two, G3dfOk},
        {"octal 0400 is 256", headerOf("rgb565", "1 0400", "1 1") + fullChain, G3dfOk},
        {"hex 0x100 is 256", headerOf("rgb565", "0x1 0x100", "1 1") + fullChain, G3dfOk},
        {"empty file", "", G3dfTruncated},
        {"three lines", "3df v1.1\nrgb565\nlod range: 1 1\n", G3dfTruncated},
        {"missing line before data", "3df v1.1\nrgb565\nlod range: 1 1\n" + two, G3dfBadHeaderBytes},
        {"missing line with text data", "3df v1.1\nrgb565\naspect ratio: 1 1\nxy\n", G3dfBadHeaderSyntax},
        {"fifth line", headerOf("rgb565", "1 1", "1 1") + "# made by hand\n" + two, G3dfTrailingBytes},
        {"comment line", "3df v1.1\n# comment\nrgb565\nlod range: 1 1\naspect ratio: 1 1\n" + two, G3dfBadHeaderSyntax},
        {"color format prefix", headerOf("color format: rgb565", "1 1", "1 1") + two, G3dfBadHeaderSyntax},
        {"extra word", headerOf("rgb565", "1 1", "1 1 1") + two, G3dfBadHeaderSyntax},
        {"magic case", "3DF v1.1\nrgb565\nlod range: 1 1\naspect ratio: 1 1\n" + two, G3dfBadHeaderSyntax},
        {"no version", "3df v\nrgb565\nlod range: 1 1\naspect ratio: 1 1\n" + two, G3dfBadHeaderSyntax},
        {"version without v", "3df 1.1\nrgb565\nlod range: 1 1\naspect ratio: 1 1\n" + two, G3dfBadHeaderSyntax},
        {"range without colon", "3df v1.1\nrgb565\nlod range 1 1\naspect ratio: 1 1\n" + two, G3dfBadHeaderSyntax},
        {"argb8888", headerOf("argb8888", "1 1", "1 1") + bytesOf({1, 2, 3, 4}), G3dfUnknownFormat},
        {"unknown format", headerOf("rgb", "1 1", "1 1") + two, G3dfUnknownFormat},
        {"reserved-looking format", headerOf("rsvd0", "1 1", "1 1") + two, G3dfUnknownFormat},
        {"lod 3", headerOf("rgb565", "3 256", "1 1") + two, G3dfBadLodRange},
        {"lod 0", headerOf("rgb565", "0 256", "1 1") + two, G3dfBadLodRange},
        {"lod 512", headerOf("rgb565", "1 512", "1 1") + two, G3dfBadLodRange},
        {"lods reversed", headerOf("rgb565", "256 1", "1 1") + two, G3dfBadLodRange},
        {"negative lod", headerOf("rgb565", "-1 256", "1 1") + two, G3dfBadLodRange},
        {"huge lod", headerOf("rgb565", "1 99999999999999999999999", "1 1") + two, G3dfBadLodRange},
        {"int-wrapping lod", headerOf("rgb565", "1 4294967552", "1 1") + two, G3dfBadLodRange},
        {"invalid octal 08", headerOf("rgb565", "1 08", "1 1") + two, G3dfBadLodRange},
        {"lod word", headerOf("rgb565", "one 1", "1 1") + two, G3dfBadLodRange},
        {"aspect 3 2", headerOf("rgb565", "1 1", "3 2") + two, G3dfBadAspect},
        {"aspect 2 2", headerOf("rgb565", "1 1", "2 2") + two, G3dfBadAspect},
        {"aspect 16 1", headerOf("rgb565", "1 1", "16 1") + two, G3dfBadAspect},
        {"aspect 0 1", headerOf("rgb565", "1 1", "0 1") + two, G3dfBadAspect},
        {"aspect negative", headerOf("rgb565", "1 1", "-1 1") + two, G3dfBadAspect},
        {"aspect huge", headerOf("rgb565", "1 1", "1 4294967297") + two, G3dfBadAspect},
        {"NUL in format", std::string("3df v1.1\nrgb\0" "565\nlod range: 1 1\naspect ratio: 1 1\n", 50) + two,
         G3dfBadHeaderBytes},
        {"NUL line", std::string("\0\n\n\n\n", 5) + two, G3dfBadHeaderBytes},
        {"binary header", bytesOf({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}), G3dfBadHeaderBytes},
        {"98 characters and LF", "3df v" + std::string(93, '9') + "\nrgb565\nlod range: 1 1\naspect ratio: 1 1\n" + two,
         G3dfOk},
        {"overlong line", "3df v" + std::string(94, '9') + "\nrgb565\nlod range: 1 1\naspect ratio: 1 1\n" + two,
         G3dfBadHeaderBytes},
        {"one short", headerOf("rgb565", "1 1", "1 1") + "\x12", G3dfTruncated},
        {"palette missing", headerOf("ap88", "1 1", "1 1") + two, G3dfTruncated},
        {"ncc table short", headerOf("yiq", "1 1", "1 1") + std::string(80, '\0'), G3dfTruncated},
        {"one long", headerOf("rgb565", "1 1", "1 1") + two + "\n", G3dfTrailingBytes},
    };
    for (const HostileCase& c : cases) {
        std::string path = write("h.3df", c.bytes);
        Gu3dfInfo info;
        G3dfStatus status = describe(path, &info);
        EXPECT_EQ(status, c.expected) << c.name << ": " << g3dfStatusText(status);
        // The same record is described a second time through the yes-or-no call, which must agree
        // with the status for each case.
        EXPECT_EQ(gu3dfGetInfo(path.c_str(), &info), c.expected == G3dfOk ? FXTRUE : FXFALSE) << c.name;
        if (c.expected != G3dfOk) {
            // A refused file leaves zeros in the record, not the 0x5A fill, so a caller that
            // ignores the result finds no size to allocate.
            EXPECT_EQ(info.mem_required, 0u) << c.name;
            EXPECT_EQ(info.header.format, 0) << c.name;
        }
    }
}

TEST_F(G3dfReader, EveryTruncationIsRefused)
{
    std::string palette(1024, '\x07');
    // Levels 1x2 and 1x1 make three two-byte texels after the 1024-byte palette.
    std::string whole = headerOf("ap88", "1 2", "1 2") + palette + bytesOf({1, 2, 3, 4, 5, 6});
    Gu3dfInfo sound;
    ASSERT_EQ(describe(write("whole.3df", whole), &sound), G3dfOk);
    // Each proper prefix is tried, from the empty file to one byte short. A cut inside a header
    // line, such as after "lod range: 1", must count as a short file and not as a bad range,
    // because the line never reached its LF.
    for (size_t cut = 0; cut < whole.size(); cut++) {
        std::string path = write("cut.3df", whole.substr(0, cut));
        Gu3dfInfo info;
        ASSERT_EQ(describe(path, &info), G3dfTruncated) << "cut at " << cut;
    }
}

TEST_F(G3dfReader, LoadWritesNothingOnFailure)
{
    std::string sound = headerOf("p8", "1 2", "1 1") + std::string(1024, '\x33') + bytesOf({9, 8, 7, 6, 5});
    std::string path = write("t.3df", sound);
    Gu3dfInfo info;
    ASSERT_EQ(describe(path, &info), G3dfOk);
    uint8_t buffer[5];
    // The buffer and the table get different fill values after the describe, so a write to either
    // one during a refused load can be told apart and seen.
    memset(buffer, 0xEE, sizeof buffer);
    info.data = buffer;
    memset(&info.table, 0x11, sizeof info.table);

    // A case either changes the file between describe and load, with spoil null, or keeps the file
    // and alters the record through spoil.
    struct LoadCase {
        const char* name;
        std::string bytes;  // the file at load time
        void (*spoil)(Gu3dfInfo*);
        G3dfStatus expected;
    };
    // The shrunk file still holds its whole palette and lacks only the last texel, so the load
    // must know that all the data is there before it touches the table. The file with lod 4 is
    // sound in itself, with 16 + 4 + 1 = 21 texels, and is refused only because the record
    // describes 5 bytes.
    const LoadCase cases[] = {
        {"shrunk after describe", sound.substr(0, sound.size() - 1), nullptr, G3dfTruncated},
        {"grew after describe", sound + "x", nullptr, G3dfTrailingBytes},
        {"other size", headerOf("p8", "1 4", "1 1") + std::string(1024 + 21, '\0'), nullptr, G3dfInfoMismatch},
        {"record says more", sound, [](Gu3dfInfo* i) { i->mem_required = 4; }, G3dfInfoMismatch},
        {"record says another format", sound, [](Gu3dfInfo* i) { i->header.format = GR_TEXFMT_AP_88; }, G3dfInfoMismatch},
        {"record says another lod", sound, [](Gu3dfInfo* i) { i->header.large_lod = GR_LOD_256; }, G3dfInfoMismatch},
        {"no buffer", sound, [](Gu3dfInfo* i) { i->data = nullptr; }, G3dfNoBuffer},
    };
    for (const LoadCase& c : cases) {
        write("t.3df", c.bytes);
        // The copy keeps one spoiled record from reaching the next case, but its data pointer
        // still leads to the shared buffer, which is why the check below looks there.
        Gu3dfInfo copy = info;
        if (c.spoil) c.spoil(&copy);
        EXPECT_EQ(g3dfLoad(path.c_str(), &copy), c.expected) << c.name;
        EXPECT_FALSE(gu3dfLoad(path.c_str(), &copy)) << c.name;
        for (uint8_t b : buffer) EXPECT_EQ(b, 0xEE) << c.name;
        EXPECT_EQ(copy.table.palette.data[0], 0x11111111u) << c.name;
    }
    EXPECT_EQ(g3dfLoad(path.c_str(), nullptr), G3dfNoBuffer);
}

TEST_F(G3dfReader, PathsThatAreNotFiles)
{
    Gu3dfInfo info;
    EXPECT_EQ(describe(dir + "/missing.3df", &info), G3dfCannotOpen);
    EXPECT_EQ(describe(dir, &info), G3dfNotRegularFile);
    // A device that never ends must be turned away by its file type; reading until the end would
    // not return.
    EXPECT_EQ(describe("/dev/zero", &info), G3dfNotRegularFile);
    EXPECT_EQ(describe("", &info), G3dfBadPath);
    EXPECT_EQ(g3dfDescribe(nullptr, &info), G3dfBadPath);
    EXPECT_EQ(describe(std::string(G3dfMaxPathBytes + 10, 'a'), &info), G3dfBadPath);
    EXPECT_FALSE(gu3dfGetInfo(dir.c_str(), &info));
    // Root can open a file whatever its mode bits say, so the locked file proves something only
    // for other users.
    if (geteuid() != 0) {
        std::string path = write("locked.3df", headerOf("rgb565", "1 1", "1 1") + "ab");
        chmod(path.c_str(), 0);
        EXPECT_EQ(describe(path, &info), G3dfCannotOpen);
    }
}

TEST_F(G3dfReader, DriveZPaths)
{
    struct PathCase {
        const char* in;
        const char* out;
    };
    // Only a drive Z, in either case, followed by a slash or backslash is rewritten: the drive is
    // dropped and backslashes become slashes. Other paths pass through unchanged, including
    // "Z:a.3df" and a host name that contains a backslash.
    const PathCase cases[] = {
        {"Z:\\opt\\x\\a.3df", "/opt/x/a.3df"}, {"z:\\opt\\a.3df", "/opt/a.3df"},
        {"Z:/opt/a.3df", "/opt/a.3df"},        {"C:\\opt\\a.3df", "C:\\opt\\a.3df"},
        {"tripper3p.3df", "tripper3p.3df"},    {"/tmp/a\\b.3df", "/tmp/a\\b.3df"},
        {"Z:a.3df", "Z:a.3df"},
    };
    for (const PathCase& c : cases) {
        char out[64];
        ASSERT_TRUE(g3dfHostPath(c.in, out, sizeof out)) << c.in;
        EXPECT_STREQ(out, c.out);
    }
    char small[8];
    // The size counts the terminating NUL: "/opt/x.3df" needs 11 bytes and fails, while "/opt/"
    // needs 6 and fits in 8.
    EXPECT_FALSE(g3dfHostPath("Z:\\opt\\x.3df", small, sizeof small));
    EXPECT_TRUE(g3dfHostPath("Z:\\opt\\", small, sizeof small));

    std::string path = write("z.3df", headerOf("i8", "1 1", "1 1") + "\x5A");
    std::string windows = "Z:" + path;
    // Turns the folder's own path into its drive Z form, to show that describe and load both
    // translate the path themselves.
    for (char& ch : windows) ch = ch == '/' ? '\\' : ch;
    Gu3dfInfo info;
    ASSERT_EQ(describe(windows, &info), G3dfOk) << windows;
    uint8_t texel = 0;
    info.data = &texel;
    ASSERT_EQ(g3dfLoad(windows.c_str(), &info), G3dfOk);
    EXPECT_EQ(texel, 0x5A);
}

namespace {

// One sample file with its expected result. Rows with a refusal carry zeros, since the test stops
// at the status for them. For the others the file length must be headerBytes plus the table plus
// memRequired; a 256x128 chain in a 16-bit format has 43691 texels and so needs 87382 bytes.
struct RealFile {
    const char* name;
    G3dfStatus status;
    GrTextureFormat_t format;
    FxU32 width, height;
    GrLOD_t largeLod;
    GrAspectRatio_t aspect;
    uint32_t memRequired;
    long headerBytes;
};

// Header values and lengths as the collection's notes give them.
const RealFile realFiles[] = {
    {"glide2x_tests_alpha.3df", G3dfOk, GR_TEXFMT_ALPHA_8, 256, 256, GR_LOD_256, GR_ASPECT_1x1, 87381, 47},
    {"glide2x_tests_argb1555.3df", G3dfOk, GR_TEXFMT_ARGB_1555, 256, 256, GR_LOD_256, GR_ASPECT_1x1, 174762, 53},
    {"glide2x_tests_argb4444.3df", G3dfOk, GR_TEXFMT_ARGB_4444, 256, 256, GR_LOD_256, GR_ASPECT_1x1, 174762, 53},
    {"glide2x_tests_argb8332.3df", G3dfOk, GR_TEXFMT_ARGB_8332, 256, 256, GR_LOD_256, GR_ASPECT_1x1, 174762, 53},
    {"glide2x_tests_decal1.3df", G3dfOk, GR_TEXFMT_RGB_565, 256, 256, GR_LOD_256, GR_ASPECT_1x1, 174762, 51},
    {"glide2x_tests_light.3df", G3dfOk, GR_TEXFMT_RGB_565, 64, 64, GR_LOD_64, GR_ASPECT_1x1, 10922, 50},
    {"glide2x_tests_matt1.3df", G3dfOk, GR_TEXFMT_RGB_565, 256, 256, GR_LOD_256, GR_ASPECT_1x1, 174762, 51},
    {"glide2x_tests_miro.3df", G3dfOk, GR_TEXFMT_RGB_565, 256, 256, GR_LOD_256, GR_ASPECT_1x1, 174762, 51},
    {"glide2x_tests_rgb332.3df", G3dfOk, GR_TEXFMT_RGB_332, 256, 256, GR_LOD_256, GR_ASPECT_1x1, 87381, 51},
    {"glide2x_tests_rgb565.3df", G3dfOk, GR_TEXFMT_RGB_565, 256, 256, GR_LOD_256, GR_ASPECT_1x1, 174762, 51},
    {"glide3x_tests_lava.3df", G3dfOk, GR_TEXFMT_P_8, 256, 256, GR_LOD_256, GR_ASPECT_1x1, 87381, 47},
    {"texus_examples_ramps2.3df", G3dfOk, GR_TEXFMT_RGB_565, 256, 256, GR_LOD_256, GR_ASPECT_1x1, 174762, 51},
    {"texus_examples_stone2.3df", G3dfOk, GR_TEXFMT_RGB_565, 256, 128, GR_LOD_256, GR_ASPECT_2x1, 87382, 51},
    {"texus_tests_yiq.3df", G3dfOk, GR_TEXFMT_YIQ_422, 256, 256, GR_LOD_256, GR_ASPECT_1x1, 87381, 48},
    {"trevisan_tex.3df", G3dfOk, GR_TEXFMT_RGB_565, 256, 128, GR_LOD_256, GR_ASPECT_2x1, 87382, 51},
    {"trevisan_miro.3df", G3dfOk, GR_TEXFMT_RGB_565, 256, 256, GR_LOD_256, GR_ASPECT_1x1, 174762, 51},
    {"glide2x_tests_ap88.3df", G3dfTruncated, 0, 0, 0, 0, 0, 0, 0},
    {"glide2x_tests_ayiq.3df", G3dfTruncated, 0, 0, 0, 0, 0, 0, 0},
    {"glide2x_tests_lava.3df", G3dfTruncated, 0, 0, 0, 0, 0, 0, 0},
    {"glide2x_tests_p8.3df", G3dfTruncated, 0, 0, 0, 0, 0, 0, 0},
    {"glide2x_tests_yiq.3df", G3dfTruncated, 0, 0, 0, 0, 0, 0, 0},
    {"glide2x_tests_argb8888.3df", G3dfUnknownFormat, 0, 0, 0, 0, 0, 0, 0},
    {"glide3x_h5_t256x32.3df", G3dfUnknownFormat, 0, 0, 0, 0, 0, 0, 0},
    {"glide3x_h5_t512x32.3df", G3dfUnknownFormat, 0, 0, 0, 0, 0, 0, 0},
};

std::vector<uint8_t> readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(G3dfRealFiles, LoadOrRefuseAsTheirNotesSay)
{
    const std::string folder = std::string(VORTHANE_SHARED_DIR) + "/testdata/3df";
    // Without the folder the test is skipped, but once the folder exists a missing sample counts
    // as a failure, so a partial collection cannot pass unnoticed.
    if (!fs::is_directory(folder)) GTEST_SKIP() << "no shared test data at " << folder;
    for (const RealFile& r : realFiles) {
        std::string path = folder + "/" + r.name;
        if (!fs::exists(path)) {
            ADD_FAILURE() << "missing from the collection: " << r.name;
            continue;
        }
        Gu3dfInfo info;
        G3dfStatus status = describe(path, &info);
        ASSERT_EQ(status, r.status) << r.name << ": " << g3dfStatusText(status);
        if (r.status != G3dfOk) continue;
        EXPECT_EQ(info.header.format, r.format) << r.name;
        EXPECT_EQ(info.header.width, r.width) << r.name;
        EXPECT_EQ(info.header.height, r.height) << r.name;
        EXPECT_EQ(info.header.large_lod, r.largeLod) << r.name;
        EXPECT_EQ(info.header.small_lod, GR_LOD_1) << r.name;
        EXPECT_EQ(info.header.aspect_ratio, r.aspect) << r.name;
        EXPECT_EQ(info.mem_required, r.memRequired) << r.name;

        // Sixteen guard bytes follow the required size, and the loop below checks that the load
        // left them alone.
        std::vector<uint8_t> image(info.mem_required + 16, 0xC3);
        info.data = image.data();
        ASSERT_EQ(g3dfLoad(path.c_str(), &info), G3dfOk) << r.name;
        for (size_t i = info.mem_required; i < image.size(); i++) ASSERT_EQ(image[i], 0xC3) << r.name;
        // The last texel of the 1x1 level is the last word of the file, swapped to native.
        std::vector<uint8_t> file = readAll(path);
        // Comparing the whole length ensures that the final bytes of the file, used next, really
        // are the last texel.
        ASSERT_EQ(file.size(), r.headerBytes + g3dfTableBytes(r.format) + r.memRequired) << r.name;
        size_t n = file.size();
        if (texelBytes(r.format) == 2) {
            uint16_t last;
            memcpy(&last, image.data() + info.mem_required - 2, 2);
            EXPECT_EQ(last, (uint16_t)(file[n - 2] << 8 | file[n - 1])) << r.name;
        } else {
            EXPECT_EQ(image[info.mem_required - 1], file[n - 1]) << r.name;
        }
        if (r.format == GR_TEXFMT_YIQ_422) {
            // Entries must stay raw 9-bit patterns; a sign-extended negative value would set bits
            // above 0x1FF.
            for (int k = 0; k < 4; k++)
                for (int c = 0; c < 3; c++) EXPECT_EQ(info.table.nccTable.iRGB[k][c] & ~0x1FF, 0) << r.name;
        }
    }
}

TEST_F(G3dfReader, MutatedFilesAreReadWithinBoundsOrRefused)
{
    // A fixed-seed mutation run over a small palette file: whatever the reader accepts, it
    // describes exactly, and loading into a buffer of exactly mem_required bytes stays inside
    // it (the sanitizer build checks every access).
    const std::string sound = headerOf("ap88", "1 4", "1 2") + std::string(1024, '\x21') + std::string(2 * 11, '\x42');
    // The fixed seed gives the same 3000 files in each run, so a failing round number can be
    // reproduced.
    uint32_t seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so the lowest eight are
        // dropped before the remainders are taken.
        return seed >> 8;
    };
    // An array of single characters has no terminator, so sizeof is the exact number of choices
    // and the NUL among them is deliberate data.
    const char replacements[] = {'0', '1', '2', '4', '8', '9', ' ', '\n', '\0', '-', 'x', 'v', ':', '\r', '\x80'};
    int accepted = 0;
    for (int round = 0; round < 3000; round++) {
        std::string bytes = sound;
        int edits = 1 + (int)(next() % 3);
        for (int e = 0; e < edits; e++) {
            // The header takes 47 bytes, so offsets 47 to 59 fall in the palette. The file has
            // over 1000 bytes and loses at most three, so the offset stays inside it.
            size_t at = next() % 60;  // the header and the start of the table
            switch (next() % 3) {
            case 0: bytes[at] = replacements[next() % sizeof replacements]; break;
            case 1: bytes.erase(at, 1); break;
            default: bytes.insert(at, 1, replacements[next() % sizeof replacements]); break;
            }
        }
        std::string path = write("m.3df", bytes);
        Gu3dfInfo info;
        // A refusal is a valid outcome here. Replacing a palette byte leaves the length and header
        // sound, while erasing one makes the file too short.
        if (describe(path, &info) != G3dfOk) continue;
        accepted++;
        std::vector<uint8_t> image(info.mem_required);
        info.data = image.data();
        ASSERT_EQ(g3dfLoad(path.c_str(), &info), G3dfOk) << "round " << round;
        // The texels come from the file, so an accepted record can never ask for more bytes than
        // the file holds.
        ASSERT_LE(info.mem_required, bytes.size());
    }
    EXPECT_GT(accepted, 0) << "the mutations never left a sound file: the run shows nothing";
}
