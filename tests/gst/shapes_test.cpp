// The element in any shape: frame sizes and formats the pipeline asks for (the player's place,
// scale and fill), sound at other rates and formats with no resampler before it, the pictures
// on the sphere and in the sky, and what gst-inspect-1.0 shows of it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gst_launch.h"
#include "test_support.h"

namespace {

std::string capsLine(const std::string& out, const std::string& what)
{
    for (const std::string& line : splitLines(out))
        if (line.find(what) != std::string::npos) return line;
    return "";
}

// 0.51 s: 31 frames at 60 a second, whatever the rate (22491 samples once at 44100 Hz).
const double SONG_SECONDS = 0.51;
const int SONG_FRAMES = 31;

// RGBx frames back to back, as a filesink writes them.
struct Frames {
    int width = 0, height = 0;
    std::string bytes;
    size_t count() const { return bytes.size() / (size_t(width) * height * 4); }
    const uint8_t* pixel(size_t frame, int x, int y) const
    {
        return reinterpret_cast<const uint8_t*>(bytes.data()) + ((frame * height + y) * width + x) * 4;
    }
};

// The mean of channel c over a box of frame f.
double boxMean(const Frames& frames, size_t f, int x0, int y0, int w, int h, int c)
{
    double sum = 0;
    for (int y = y0; y < y0 + h; y++)
        for (int x = x0; x < x0 + w; x++) sum += frames.pixel(f, x, y)[c];
    return sum / (double(w) * h);
}

class GstShapes : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        folder = makeScratchFolder("gst-shapes-" + name);
        temp = folder + "/tmp";
        ASSERT_EQ(runCommand("mkdir " + shellQuoted(temp)).exitCode, 0);
    }
    void TearDown() override { removeTree(folder); }

    std::string song(const std::string& name, int rate, const std::string& codec = "-c:a flac")
    {
        std::string path = folder + "/" + name;
        EXPECT_TRUE(makeSound(path, "0.6*sin(2*PI*70*t)*(1+sin(2*PI*3*t))|0.4*sin(2*PI*900*t)", rate, SONG_SECONDS, codec));
        return path;
    }

    // The element's frames of `song` as RGBx at the size asked; `options` are its properties.
    Frames frames(const std::string& songPath, const std::string& options, int width, int height, std::string* said = nullptr)
    {
        Frames got;
        got.width = width;
        got.height = height;
        std::string out = folder + "/frames.raw";
        CommandResult run = gstLaunch("-v filesrc location=" + shellQuoted(songPath) + " ! decodebin ! vorthane " + options +
                                          " ! video/x-raw,format=RGBx,width=" + std::to_string(width) + ",height=" +
                                          std::to_string(height) + " ! filesink location=" + shellQuoted(out),
                                      "TMPDIR=" + shellQuoted(temp));
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        if (said) *said = run.out + run.err;
        got.bytes = readFile(out);
        EXPECT_TRUE(listFolder(temp).empty()) << "the element left a folder in " << temp;
        return got;
    }

    std::string folder, temp;
};

}  // namespace

// The judged pipeline: a 48 kHz song, no resampler, a 1080p frame; the board's picture in the
// middle at 1440x1080 (as the player places it), the blur either side.
TEST_F(GstShapes, FullHdFrom48kHzWithNoResamplerBeforeIt)
{
    std::string path = song("s48.flac", 48000);
    std::string out = folder + "/hd.raw";
    CommandResult run = gstLaunch("-v filesrc location=" + shellQuoted(path) +
                                  " ! decodebin ! vorthane ! video/x-raw,width=1920,height=1080 ! videoconvert ! "
                                  "video/x-raw,format=RGBx ! filesink location=" + shellQuoted(out));
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    std::string sink = capsLine(run.out, "vorthane0.GstPad:sink: caps = ");
    EXPECT_NE(sink.find("rate=(int)48000"), std::string::npos) << sink;
    std::string source = capsLine(run.out, "vorthane0.GstPad:src: caps = ");
    EXPECT_NE(source.find("width=(int)1920, height=(int)1080"), std::string::npos) << source;
    EXPECT_NE(source.find("framerate=(fraction)60/1"), std::string::npos) << source;
    Frames hd;
    hd.width = 1920;
    hd.height = 1080;
    hd.bytes = readFile(out);
    ASSERT_EQ(hd.bytes.size(), size_t(SONG_FRAMES) * 1920 * 1080 * 4);

    // The same song's own 640x480 frames: block by block the 1080p picture carries them.
    Frames board = frames(path, "", 640, 480);
    ASSERT_EQ(board.count(), size_t(SONG_FRAMES));
    for (size_t f : {size_t(5), size_t(20), size_t(30)}) {
        SCOPED_TRACE(f);
        double worst = 0;
        for (int by = 0; by < 12; by++) {
            for (int bx = 0; bx < 16; bx++) {
                for (int c = 0; c < 3; c++) {
                    double small = boxMean(board, f, bx * 40, by * 40, 40, 40, c);
                    double large = boxMean(hd, f, 240 + bx * 90, by * 90, 90, 90, c);
                    worst = std::max(worst, std::fabs(small - large));
                }
            }
        }
        EXPECT_LT(worst, 6.0) << "the picture is not in its place";
        // The blur: darker than the picture beside it, and not empty.
        double side = boxMean(hd, f, 0, 0, 200, 1080, 2), middle = boxMean(hd, f, 240, 0, 1440, 1080, 2);
        EXPECT_GT(side, 20.0);
        EXPECT_LT(side, middle * 0.75);
    }
}

// Other rates and formats reach the element as they are and give a frame per step of the song.
TEST_F(GstShapes, RatesAndFormatsWithNoConverterBeforeIt)
{
    struct Case {
        const char* name;
        int rate;
        const char* codec;
        const char* sinkShows;
    } cases[] = {{"a.wav", 22050, "-c:a pcm_s16le", "format=(string)S16LE"},
                 {"b.wav", 48000, "-c:a pcm_s16le -ac 1", "channels=(int)1"},
                 {"c.wav", 96000, "-c:a pcm_f32le", "format=(string)F32LE"},
                 {"d.wav", 32000, "-c:a pcm_s32le", "format=(string)S32LE"},
                 {"e.wav", 44100, "-c:a pcm_u8", "format=(string)U8"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = song(c.name, c.rate, c.codec);
        std::string out = folder + "/frames.raw";
        CommandResult run = gstLaunch("-v filesrc location=" + shellQuoted(path) + " ! decodebin ! vorthane ! filesink location=" +
                                      shellQuoted(out));
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        std::string sink = capsLine(run.out, "vorthane0.GstPad:sink: caps = ");
        EXPECT_NE(sink.find("rate=(int)" + std::to_string(c.rate)), std::string::npos) << sink;
        EXPECT_NE(sink.find(c.sinkShows), std::string::npos) << sink;
        std::string frames = readFile(out);
        ASSERT_EQ(frames.size(), size_t(SONG_FRAMES) * 640 * 480 * 2);
        // The sound moves the pictures: the last frame is not the first.
        EXPECT_NE(frames.substr(0, 640 * 480 * 2), frames.substr(frames.size() - 640 * 480 * 2));
    }
}

// crisp at a whole multiple is each board pixel as a square; a colour fill is that colour.
TEST_F(GstShapes, ScaleAndFillAsThePlayers)
{
    std::string path = song("s.flac", 44100);
    Frames board = frames(path, "", 640, 480);
    Frames crisp = frames(path, "scale=crisp", 1280, 960);
    ASSERT_EQ(board.count(), size_t(SONG_FRAMES));
    ASSERT_EQ(crisp.count(), size_t(SONG_FRAMES));
    int off = 0;
    for (size_t f : {size_t(3), size_t(17)})
        for (int y = 0; y < 960; y++)
            for (int x = 0; x < 1280; x++)
                for (int c = 0; c < 3; c++) off += crisp.pixel(f, x, y)[c] != board.pixel(f, x / 2, y / 2)[c];
    EXPECT_EQ(off, 0) << "crisp is not whole squares of the board's pixels";

    // 1280x720: the picture 960x720 at x 160 (the player's place), red either side.
    Frames filled = frames(path, "fill=#FF0000", 1280, 720);
    ASSERT_EQ(filled.count(), size_t(SONG_FRAMES));
    for (int x : {0, 159, 1120, 1279}) {
        const uint8_t* p = filled.pixel(10, x, 360);
        EXPECT_EQ(p[0], 255) << x;
        EXPECT_EQ(p[1], 0) << x;
        EXPECT_EQ(p[2], 0) << x;
    }
    EXPECT_LT(std::fabs(boxMean(filled, 10, 160, 0, 960, 720, 2) - boxMean(board, 10, 0, 0, 640, 480, 2)), 3.0);
}

TEST_F(GstShapes, PicturesOnTheSphereAndInTheSky)
{
    std::string path = song("s.flac", 44100);
    std::string green = folder + "/green.png";
    ASSERT_EQ(runCommand("ffmpeg -v error -y -f lavfi -i color=c=0x10D020:s=120x90 -frames:v 1 " + shellQuoted(green)).exitCode, 0);
    Frames own = frames(path, "", 640, 480);
    Frames shown = frames(path, "sphere-image=" + shellQuoted(green), 640, 480);
    ASSERT_EQ(shown.count(), size_t(SONG_FRAMES));
    // A second in... the song is half a second: its last frame, the sphere in the middle.
    size_t last = SONG_FRAMES - 1;
    double g = boxMean(shown, last, 300, 220, 40, 40, 1), r = boxMean(shown, last, 300, 220, 40, 40, 0);
    EXPECT_GT(g, 150.0);
    EXPECT_LT(r, 60.0);
    EXPECT_GT(std::fabs(boxMean(own, last, 300, 220, 40, 40, 1) - g), 40.0);
    // The sky keeps its own.
    EXPECT_LT(std::fabs(boxMean(own, last, 20, 20, 100, 50, 2) - boxMean(shown, last, 20, 20, 100, 50, 2)), 1.0);

    std::string sky = frames(path, "sky-image=" + shellQuoted(green), 640, 480).bytes;
    Frames skyFrames;
    skyFrames.width = 640;
    skyFrames.height = 480;
    skyFrames.bytes = sky;
    EXPECT_GT(boxMean(skyFrames, last, 20, 20, 100, 50, 1), 150.0);

    // A picture that cannot be read: one warning, and the module's own frames exactly.
    std::string said;
    Frames broken = frames(path, "sphere-image=" + shellQuoted(folder + "/missing.png"), 640, 480, &said);
    EXPECT_EQ(broken.bytes, own.bytes);
    EXPECT_NE(said.find("sphere-image: cannot open"), std::string::npos) << said;
    EXPECT_NE(said.find("keeps the module's own texture"), std::string::npos) << said;
}

// sphere-image=cover: the stream's own cover art, from its image tag (an ID3 APIC frame, a FLAC
// picture); a stream with none is one warning and the module's own frames.
TEST_F(GstShapes, TheStreamsCoverOnTheSphere)
{
    std::string art = folder + "/art.png";
    ASSERT_EQ(runCommand("ffmpeg -v error -y -f lavfi -i color=c=0xE02010:s=100x100 -frames:v 1 " + shellQuoted(art)).exitCode, 0);
    size_t last = SONG_FRAMES - 1;
    for (const char* kind : {"tagged.mp3", "tagged.flac"}) {
        SCOPED_TRACE(kind);
        std::string path = folder + "/" + kind;
        CommandResult made = runCommand("ffmpeg -v error -y -f lavfi -i \"sine=f=300:d=0.51\" -i " + shellQuoted(art) +
                                        " -map 0 -map 1 -c:v png -disposition:v attached_pic " + shellQuoted(path));
        ASSERT_EQ(made.exitCode, 0) << made.err;
        Frames shown = frames(path, "sphere-image=cover", 640, 480);
        ASSERT_GE(shown.count(), size_t(SONG_FRAMES));   // an MP3's decoder may keep its padding
        EXPECT_GT(boxMean(shown, last, 300, 220, 40, 40, 0), 190.0);
        EXPECT_LT(boxMean(shown, last, 300, 220, 40, 40, 1), 70.0);
    }
    std::string plain = song("plain.wav", 44100, "-c:a pcm_s16le");
    Frames own = frames(plain, "", 640, 480);
    std::string said;
    Frames none = frames(plain, "sky-image=cover", 640, 480, &said);
    EXPECT_EQ(none.bytes, own.bytes);
    EXPECT_NE(said.find("carried no cover art"), std::string::npos) << said;
}

TEST(GstInspect, RankClassAndTheShapesProperties)
{
    CommandResult result = runCommand("gst-inspect-1.0 vorthane", gstEnvironment());
    ASSERT_EQ(result.exitCode, 0) << result.err;
    for (const char* shown : {"marginal", "Visualization", "sphere-image", "sky-image", "scale", "fill", "width: [ 16, 7680 ]",
                              "rate: [ 8000, 192000 ]"})
        EXPECT_NE(result.out.find(shown), std::string::npos) << shown << "\n" << result.out;
    // The base class's shading takes no value here.
    std::string out = result.out;
    size_t shader = out.find("  shader ");
    ASSERT_NE(shader, std::string::npos) << out;
    std::string flags = out.substr(shader, out.find('\n', out.find("flags:", shader)) - shader);
    EXPECT_EQ(flags.find("writable"), std::string::npos) << flags;
    CommandResult set = runCommand("gst-launch-1.0 audiotestsrc num-buffers=2 ! vorthane shader=fade ! fakesink", gstEnvironment());
    EXPECT_NE((set.out + set.err).find("shader"), std::string::npos) << set.out << set.err;
}
