// The overlay's text in every script and at every length, measured on the rendered frame: the
// text's ink (where a lossless render with it differs from one without) lies inside the frame,
// clear of its edges; a title of other characters draws other ink (two titles of as many empty
// boxes draw the same); a title too long for one line takes two, then a smaller size, then an
// ellipsis; a character no font has is told.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "test_support.h"

namespace {

struct Frame {
    const char* size;
    int width, height;
};

const Frame landscape{"640x480", 640, 480};
const Frame vertical{"vertical", 1080, 1920};

// Where the text drew: the changed pixels against the render without it, and their bounds.
struct Ink {
    long pixels = 0;
    int left = 1 << 20, right = -1, top = 1 << 20, bottom = -1;
    std::string mask;   // one byte a pixel, 1 where the text drew
};

Ink inkBetween(const Picture& plain, const Picture& titled)
{
    Ink ink;
    ink.mask.assign(size_t(plain.width) * plain.height, 0);
    for (int y = 0; y < plain.height; y++)
        for (int x = 0; x < plain.width; x++) {
            if (memcmp(plain.at(x, y), titled.at(x, y), 3) == 0) continue;
            ink.pixels++;
            ink.mask[size_t(y) * plain.width + x] = 1;
            ink.left = std::min(ink.left, x), ink.right = std::max(ink.right, x);
            ink.top = std::min(ink.top, y), ink.bottom = std::max(ink.bottom, y);
        }
    return ink;
}

class OverlayText : public ::testing::Test {
protected:
    static std::string folder, song;
    static void SetUpTestSuite()
    {
        folder = makeScratchFolder("OverlayText");
        song = folder + "/song.wav";
        ASSERT_TRUE(makeSound(song, "0.4*sin(2*PI*330*t)|0.3*sin(2*PI*440*t)", 44100, 1.0, ""));
    }
    static void TearDownTestSuite() { removeTree(folder); }

    // A lossless render's first picture, with the text (and the font, when given) or without.
    static Picture render(const Frame& frame, const std::string& text, const std::string& more, std::string* err)
    {
        std::string movie = folder + "/out.mp4";
        std::string args = "render " + shellQuoted(song) + " --duration 0.1 --crf 0 --quiet -y --size " + frame.size +
                           " -o " + shellQuoted(movie) + " " + more;
        if (!text.empty()) args += " --overlay " + shellQuoted(text) + " --overlay-time all";
        CommandResult result = runCommand(vorthaneCommand(args));
        EXPECT_EQ(result.exitCode, 0) << args << ": " << result.err;
        if (err) *err = result.err;
        return decodePicture(movie, 0, frame.width, frame.height);
    }

    // The ink of `text`, and what the run said.
    static Ink inkOf(const Frame& frame, const std::string& text, std::string* err, const std::string& more = "")
    {
        static std::map<std::string, Picture> plains;   // each frame's picture without text, made once
        if (!plains.count(frame.size)) plains[frame.size] = render(frame, "", "", nullptr);
        const Picture& plain = plains[frame.size];
        Picture titled = render(frame, text, more, err);
        EXPECT_EQ(titled.rgb.size(), size_t(frame.width) * frame.height * 3) << text;
        if (titled.rgb.size() != plain.rgb.size() || plain.rgb.empty()) return Ink{};
        return inkBetween(plain, titled);
    }
};

std::string OverlayText::folder, OverlayText::song;

// The text's lines: the runs of rows with ink, apart by rows with next to none (the gap between
// lines, which chroma's spread and the borders leave a trace of).
int inkLines(const Ink& ink, int width)
{
    std::vector<int> rows;
    int most = 0;
    for (int y = ink.top; y <= ink.bottom; y++) {
        int count = 0;
        for (int x = ink.left; x <= ink.right; x++) count += ink.mask[size_t(y) * width + x];
        rows.push_back(count);
        most = std::max(most, count);
    }
    int lines = 0;
    bool inLine = false;
    for (int count : rows) {
        bool any = count * 8 > most;
        if (any && !inLine) lines++;
        inLine = any;
    }
    return lines;
}

}  // namespace

// Titles of every kind on a landscape and a vertical frame: each draws, lies inside the frame
// clear of its edges, says nothing of missing glyphs, and takes the lines it should.
TEST_F(OverlayText, EveryTitleFitsItsFrameWithItsGlyphs)
{
    const std::string longTitle =
        "NeonCorridor \xE2\x80\x93 Living Caves;Cross (The Extended Night Mix for the Long Drive Home, Recorded Live "
        "at the Old Hall in Winter)";
    ASSERT_GE(longTitle.size(), size_t(120));
    struct Case {
        const Frame* frame;
        std::string text;
        int lines;
    } cases[] = {
        {&landscape, "The Testers \xE2\x80\x93 Night Drive", 1},
        {&landscape, "\xE6\x9D\xB1\xE4\xBA\xAC\xE3\x81\xAE\xE5\xA4\x9C", 1},              // 東京の夜
        {&landscape, "\xD9\x84\xD9\x8A\xD9\x84\xD8\xA9 \xD9\x81\xD9\x8A \xD8\xA7\xD9\x84\xD9\x82\xD8\xA7\xD9\x87\xD8\xB1\xD8\xA9", 1},   // ليلة في القاهرة
        {&vertical, "NeonCorridor \xE2\x80\x93 Living Caves;Cross", 2},
        {&vertical, longTitle, 2},
        {&landscape, longTitle + " " + longTitle, 2},
        {&vertical, "\xE6\x9D\xB1\xE4\xBA\xAC\xE3\x81\xAE\xE5\xA4\x9C\xE3\x81\xAB\xE8\xB5\xB0\xE3\x82\x8B\xE9\x9B\xBB"
                    "\xE8\xBB\x8A\xE3\x81\xAE\xE9\x9F\xB3\xE3\x81\xA8\xE9\x9B\xA8\xE3\x81\xAE\xE5\x8C\x82\xE3\x81\x84"
                    "\xE3\x81\xA8\xE9\x81\xA0\xE3\x81\x84\xE8\xA8\x98\xE6\x86\xB6", 2},   // a long Japanese line, no spaces
    };
    for (const Case& c : cases) {
        std::string err;
        Ink ink = inkOf(*c.frame, c.text, &err);
        EXPECT_GT(ink.pixels, 300) << c.text;
        EXPECT_EQ(err.find("glyph"), std::string::npos) << c.text << ": " << err;
        // Clear of the frame's edges by a few pixels: a clipped text reaches the edge.
        EXPECT_GE(ink.left, 4) << c.text;
        EXPECT_LE(ink.right, c.frame->width - 5) << c.text;
        EXPECT_GE(ink.top, 4) << c.text;
        EXPECT_LE(ink.bottom, c.frame->height - 5) << c.text;
        EXPECT_EQ(inkLines(ink, c.frame->width), c.lines) << c.text;
    }
}

// Empty boxes look alike whatever character they stand for, glyphs do not: two titles of other
// characters draw other ink in the font found for them; in a font without those characters
// (given on purpose) they draw the same boxes, and the run says so.
TEST_F(OverlayText, CharactersOfOtherScriptsDrawTheirGlyphsNotBoxes)
{
    struct Case {
        const char* what;
        std::string one, other;
    } cases[] = {
        {"Japanese", "\xE6\x9D\xB1\xE4\xBA\xAC", "\xE5\xA4\xA7\xE9\x98\xAA"},                        // 東京, 大阪
        {"Korean", "\xEC\x84\x9C\xEC\x9A\xB8", "\xEB\xB6\x80\xEC\x82\xB0"},                          // 서울, 부산
        {"Devanagari", "\xE0\xA4\xA6\xE0\xA4\xBF\xE0\xA4\xB2", "\xE0\xA4\xAE\xE0\xA4\xA8\xE0\xA5\x81"},   // दिल, मनु
    };
    for (const Case& c : cases) {
        std::string err;
        Ink one = inkOf(landscape, c.one, &err), other = inkOf(landscape, c.other, nullptr);
        EXPECT_EQ(err.find("glyph"), std::string::npos) << c.what << ": " << err;
        EXPECT_GT(one.pixels, 200) << c.what;
        EXPECT_NE(one.mask, other.mask) << c.what << ": both titles drew the same ink";

        std::string boxed;
        std::string latinOnly = "--overlay-font /usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf";
        Ink boxOne = inkOf(landscape, c.one, &boxed, latinOnly), boxOther = inkOf(landscape, c.other, nullptr, latinOnly);
        EXPECT_NE(boxed.find("no glyph for"), std::string::npos) << c.what << ": " << boxed;
        EXPECT_GT(boxOne.pixels, 0) << c.what;
        EXPECT_EQ(boxOne.mask, boxOther.mask) << c.what << ": a font without these characters drew them";
    }
}
