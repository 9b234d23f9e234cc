// Videos for uploading, measured as an upload page would: the frame's size and where the
// board's picture lies in it, the fill around it, the streams ffprobe sees (48 kHz AAC-LC, the
// index first, a closed half-second GOP, High profile, colour tags, the song's tags), 30 frames
// a second, the overlay's text where and while it is asked for, the options refused where
// they mean nothing; and the image sequence's writers keeping every frame, whole.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <sys/stat.h>

#include "test_support.h"

// Each test in a scratch folder of its own name.
class Upload : public ::testing::Test {
protected:
    std::string folder = makeScratchFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    ~Upload() override { removeTree(folder); }
};

// The mean absolute difference per channel between `a` over the rectangle and `b` (the same
// size as the rectangle).
static double meanDifference(const Picture& a, int x0, int y0, const Picture& b, int inset)
{
    double sum = 0;
    long count = 0;
    for (int y = inset; y < b.height - inset; y++)
        for (int x = inset; x < b.width - inset; x++)
            for (int c = 0; c < 3; c++, count++) sum += std::abs(int(a.at(x0 + x, y0 + y)[c]) - int(b.at(x, y)[c]));
    return count ? sum / count : 1e9;
}

static void meanColour(const Picture& picture, int x0, int y0, int width, int height, double out[3])
{
    double sum[3] = {0, 0, 0};
    for (int y = y0; y < y0 + height; y++)
        for (int x = x0; x < x0 + width; x++)
            for (int c = 0; c < 3; c++) sum[c] += picture.at(x, y)[c];
    for (int c = 0; c < 3; c++) out[c] = sum[c] / (double(width) * height);
}

// Every size and fill: the frame is the size asked, the board's picture (the snapshot of the
// same moment, scaled as the render scales it) fills the place it should, and the fill is
// what was asked: black corners, a colour, or a blur (neither black nor the picture's own
// sharp detail).
TEST_F(Upload, SizesAndFillsPutThePictureWhereItBelongs)
{
    // The video starts at 2 s; its picture 15 is the song's frame 135, at 2.25 s.
    std::string shot = folder + "/shot.png";
    ASSERT_EQ(runCommand(vorthaneCommand("snapshot --at 2.25 -o " + shellQuoted(shot))).exitCode, 0);
    struct Case {
        const char* args;
        int width, height;
        int x, y, pictureWidth, pictureHeight;
        const char* scaler;   // how ffmpeg scales the snapshot to compare
        const char* fill;     // "black", "blur", "#RRGGBB", or "" when the picture fills the frame
    } cases[] = {
        {"", 640, 480, 0, 0, 640, 480, "", ""},
        {"--size 720p --fill black", 1280, 720, 160, 0, 960, 720, "lanczos", "black"},
        {"--size 1080p --scale crisp --fill black", 1920, 1080, 320, 60, 1280, 960, "neighbor", "black"},
        {"--size 1440p --scale crisp --fill '#C02010'", 2560, 1440, 320, 0, 1920, 1440, "neighbor", "#C02010"},
        {"--size vertical", 1080, 1920, 0, 554, 1080, 810, "lanczos", "blur"},
        {"--size square --fill white", 1080, 1080, 0, 134, 1080, 810, "lanczos", "#FFFFFF"},
        {"--size 800x600", 800, 600, 0, 0, 800, 600, "lanczos", ""},
    };
    for (const Case& c : cases) {
        std::string movie = folder + "/sized.mp4";
        CommandResult render = runCommand(vorthaneCommand(std::string("render --start 2 --duration 0.5 --crf 0 --quiet -y ") + c.args + " -o " +
                                                   shellQuoted(movie)));
        ASSERT_EQ(render.exitCode, 0) << c.args << ": " << render.err;
        auto video = probeFields(movie, "-select_streams v:0", "stream=width,height");
        EXPECT_EQ(video["width"], std::to_string(c.width)) << c.args;
        EXPECT_EQ(video["height"], std::to_string(c.height)) << c.args;
        Picture frame = decodePicture(movie, 15, c.width, c.height);
        ASSERT_EQ(frame.rgb.size(), size_t(c.width) * c.height * 3) << c.args;
        std::string scale = *c.scaler ? std::string("scale=") + std::to_string(c.pictureWidth) + ":" +
                                            std::to_string(c.pictureHeight) + ":flags=" + c.scaler
                                      : "";
        Picture board = decodePicture(shot, 0, c.pictureWidth, c.pictureHeight, scale);
        ASSERT_EQ(board.rgb.size(), size_t(c.pictureWidth) * c.pictureHeight * 3) << c.args;
        // Lossless H.264, but 4:2:0 chroma leaves up to 8 levels of difference on this finely
        // patterned texture; the picture 8 columns out of place leaves half as much again or more.
        double inPlace = meanDifference(frame, c.x, c.y, board, 4), shifted = meanDifference(frame, c.x + 8, c.y, board, 4);
        EXPECT_LT(inPlace, 9.0) << c.args;
        EXPECT_GT(shifted, 12.0) << c.args << ": the picture is not there alone";
        if (!*c.fill) continue;
        // The fill's corner: the frame's top-left 16x16 (outside the picture in every case).
        double corner[3];
        meanColour(frame, 0, 0, 16, 16, corner);
        if (std::string(c.fill) == "blur") {
            // The demo's picture is mostly blue sky: so is its blur, darkened.
            EXPECT_GT(corner[0] + corner[1] + corner[2], 30.0) << c.args << ": the blur is black";
            EXPECT_GT(corner[2], corner[0] + 10) << c.args << ": the blur has not the picture's colours";
        } else if (std::string(c.fill) == "black") {
            for (double value : corner) EXPECT_LT(value, 3.0) << c.args;
        } else {
            unsigned rgb = unsigned(strtoul(c.fill + 1, nullptr, 16));
            double want[3] = {double(rgb >> 16), double((rgb >> 8) & 255), double(rgb & 255)};
            for (int channel = 0; channel < 3; channel++) EXPECT_NEAR(corner[channel], want[channel], 4.0) << c.args;
        }
    }
}

// The file's position of a top-level MP4 box.
static size_t boxOffset(const std::string& bytes, const char* type)
{
    size_t offset = 0;
    while (offset + 8 <= bytes.size()) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data()) + offset;
        size_t size = (size_t(p[0]) << 24) | (size_t(p[1]) << 16) | (size_t(p[2]) << 8) | p[3];
        if (bytes.compare(offset + 4, 4, type) == 0) return offset;
        if (size < 8) break;
        offset += size;
    }
    return std::string::npos;
}

struct VideoPacket {
    long pts;
    bool key;
};

static std::vector<VideoPacket> videoPackets(const std::string& path)
{
    CommandResult result = runCommand("ffprobe -v error -select_streams v:0 -show_entries packet=pts,flags -of csv=p=0 " +
                                      shellQuoted(path));
    std::vector<VideoPacket> packets;
    for (const std::string& line : splitLines(result.out)) {
        size_t comma = line.find(',');
        if (comma == std::string::npos) continue;
        packets.push_back({atol(line.c_str()), line.find('K', comma) != std::string::npos});
    }
    return packets;
}

// What the upload guides ask, as ffprobe sees it, at 60 and at 30 frames a second: the index
// before the media, H.264 High, keyframes every half second and no frame reaching back over
// one (a closed GOP: nothing after a keyframe in decoding order is shown before it), BT.709 tags
// for HD, AAC-LC at 48 kHz stereo near 192 kb/s, the song's tags in the file.
TEST_F(Upload, StreamsAreWhatUploadGuidesAsk)
{
    std::string song = folder + "/tagged.flac";
    // Noise, which takes every bit the AAC encoder is given (a sine would take a third).
    ASSERT_TRUE(makeSound(song, "0.3*(random(0)*2-1)|0.3*(random(1)*2-1)", 44100, 2.5,
                          "-metadata title='Night Drive' -metadata artist='The Testers' -metadata album='Probes' "
                          "-metadata date=2021"));
    struct Case {
        const char* args;
        int fps;
        const char* colour;
        int width;
    } cases[] = {
        {"--size 1080p", 60, "bt709", 1920},
        {"--size vertical --fps 30", 30, "bt709", 1080},
        {"", 60, "smpte170m", 640},
    };
    for (const Case& c : cases) {
        std::string movie = folder + "/upload.mp4";
        CommandResult render =
            runCommand(vorthaneCommand("render " + shellQuoted(song) + " --duration 2 --quiet -y " + c.args + " -o " + shellQuoted(movie)));
        ASSERT_EQ(render.exitCode, 0) << c.args << ": " << render.err;
        std::string bytes = readFile(movie);
        ASSERT_NE(boxOffset(bytes, "moov"), std::string::npos) << c.args;
        EXPECT_LT(boxOffset(bytes, "moov"), boxOffset(bytes, "mdat")) << c.args << ": the index is not first";

        auto video = probeFields(movie, "-count_frames -select_streams v:0",
                           "stream=codec_name,profile,width,r_frame_rate,nb_read_frames,color_space,color_primaries,color_transfer");
        EXPECT_EQ(video["codec_name"], "h264");
        EXPECT_EQ(video["profile"], "High") << c.args;
        EXPECT_EQ(video["width"], std::to_string(c.width)) << c.args;
        EXPECT_EQ(video["r_frame_rate"], std::to_string(c.fps) + "/1") << c.args;
        EXPECT_EQ(video["nb_read_frames"], std::to_string(2 * c.fps)) << c.args;
        EXPECT_EQ(video["color_space"], c.colour) << c.args;
        EXPECT_EQ(video["color_primaries"], c.colour) << c.args;
        EXPECT_EQ(video["color_transfer"], c.colour) << c.args;

        std::vector<VideoPacket> packets = videoPackets(movie);
        ASSERT_EQ(packets.size(), size_t(2 * c.fps)) << c.args;
        std::vector<long> keyframes;
        for (size_t i = 0; i < packets.size(); i++) {
            if (!packets[i].key) continue;
            keyframes.push_back(packets[i].pts);
            for (size_t later = i + 1; later < packets.size(); later++)
                EXPECT_GE(packets[later].pts, packets[i].pts) << c.args << ": a frame reaches back over the keyframe";
        }
        // The stream's time base is fps * 256 ticks a second (the MP4 muxer's choice): half a
        // second is 128 * fps ticks.
        ASSERT_EQ(keyframes.size(), 4u) << c.args;
        for (size_t k = 0; k < keyframes.size(); k++) EXPECT_EQ(keyframes[k] - keyframes[0], long(k) * (keyframes[1] - keyframes[0]));
        auto base = probeFields(movie, "-select_streams v:0", "stream=time_base");
        int ticks = atoi(base["time_base"].substr(base["time_base"].find('/') + 1).c_str());
        EXPECT_EQ(keyframes[1] - keyframes[0], ticks / 2) << c.args << ": keyframes not half a second apart";

        auto audio = probeFields(movie, "-select_streams a:0", "stream=codec_name,profile,sample_rate,channels,bit_rate,duration");
        EXPECT_EQ(audio["codec_name"], "aac");
        EXPECT_EQ(audio["profile"], "LC");
        EXPECT_EQ(audio["sample_rate"], "48000");
        EXPECT_EQ(audio["channels"], "2");
        EXPECT_NEAR(atof(audio["bit_rate"].c_str()), 192000, 40000) << c.args;
        EXPECT_NEAR(atof(audio["duration"].c_str()), 2.0, 0.03) << c.args;

        auto tags = probeFields(movie, "", "format_tags=title,artist,album,date");
        EXPECT_EQ(tags["TAG:title"], "Night Drive");
        EXPECT_EQ(tags["TAG:artist"], "The Testers");
        EXPECT_EQ(tags["TAG:album"], "Probes");
        EXPECT_EQ(tags["TAG:date"], "2021");
    }
}

// The overlay's text from the song's tags, drawn where it was asked and only for its time:
// lossless renders with and without it differ only inside the top-left corner while it shows,
// and not at all after.
TEST_F(Upload, OverlayShowsTheTagsWhereAndWhileAsked)
{
    std::string song = folder + "/tagged.ogg";
    ASSERT_TRUE(makeSound(song, "0.4*sin(2*PI*330*t)|0.3*sin(2*PI*440*t)", 44100, 2.5,
                          "-c:a libvorbis -metadata title='Night Drive' -metadata artist='The Testers'"));
    std::string plain = folder + "/plain.mp4", titled = folder + "/titled.mp4";
    std::string common = "render " + shellQuoted(song) + " --duration 1.5 --crf 0 --quiet -o ";
    ASSERT_EQ(runCommand(vorthaneCommand(common + shellQuoted(plain))).exitCode, 0);
    CommandResult render = runCommand(vorthaneCommand(common + shellQuoted(titled) +
                                               " --overlay '{artist} – {title}' --overlay-place top-left --overlay-size 24 "
                                               "--overlay-time 1"));
    ASSERT_EQ(render.exitCode, 0) << render.err;
    Picture before = decodePicture(plain, 20, 640, 480), with = decodePicture(titled, 20, 640, 480);
    int changed = 0, left = 640, right = 0, top = 480, bottom = 0;
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++) {
            if (memcmp(before.at(x, y), with.at(x, y), 3) == 0) continue;
            changed++;
            left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
        }
    // "The Testers – Night Drive" at 24 px: about 330 by 24 pixels of glyphs and border, from
    // 19 px in from the corner.
    EXPECT_GT(changed, 1500);
    EXPECT_GE(left, 12);
    EXPECT_GE(top, 12);
    EXPECT_GT(right, 200);
    EXPECT_LT(right, 420);
    EXPECT_LT(bottom, 60);
    Picture after = decodePicture(plain, 70, 640, 480), afterWith = decodePicture(titled, 70, 640, 480);
    ASSERT_EQ(after.rgb.size(), size_t(640) * 480 * 3);
    EXPECT_TRUE(after.rgb == afterWith.rgb) << "the text is still there after its time";
}

// Options that make no sense where they are given fail before anything is written, in one line.
TEST_F(Upload, WrongVideoOptionsAreRefused)
{
    struct Case { std::string args; const char* says; } cases[] = {
        {"--size 1080 -o a.mp4", "--size needs"},
        {"--size 1281x720 -o a.mp4", "--size needs"},
        {"--size 32x32 -o a.mp4", "--size needs"},
        {"--fill purplish -o a.mp4", "--fill needs"},
        {"--scale sharp -o a.mp4", "--scale needs"},
        {"--fps 25 -o a.mp4", "--fps needs"},
        {"--overlay-place middle -o a.mp4", "--overlay-place needs"},
        {"--overlay '{composer}' -o a.mp4", "{composer}"},
        {"--overlay '{title' -o a.mp4", "open"},
        {"--overlay x --overlay-font /no/such/font.ttf -o a.mp4", "font"},
        {"--overlay x --overlay-font /etc/passwd -o a.mp4", "'/etc/passwd': it is not a font"},
        {"--size 720p -o f%05d.png", "image sequence"},
        {"--png-level 12 -o f%05d.png", "zlib level"},
    };
    for (const Case& c : cases) {
        CommandResult result = runCommand("cd " + shellQuoted(folder) + " && " + vorthaneCommand("render --quiet " + c.args));
        EXPECT_EQ(result.exitCode, 1) << c.args << ": " << result.err;
        ASSERT_EQ(splitLines(result.err).size(), 1u) << c.args << ": " << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << c.args << ": " << result.err;
        EXPECT_TRUE(listFolder(folder).empty()) << c.args;
    }
    CommandResult snapshot = runCommand(vorthaneCommand("snapshot --at 1 --size 1080p -o " + shellQuoted(folder + "/s.png")));
    EXPECT_EQ(snapshot.exitCode, 1) << snapshot.err;
}

// The writer threads keep every frame, each whole and each the module's picture (the same
// bytes at any zlib level once decoded), and count what they wrote.
TEST_F(Upload, ImageSequenceWritersKeepEveryFrame)
{
    std::string fast = folder + "/fast", small = folder + "/small";
    mkdir(fast.c_str(), 0755);
    mkdir(small.c_str(), 0755);
    CommandResult quick = runCommand(vorthaneCommand("render --frames 40 -o " + shellQuoted(fast + "/f%03d.png")));
    ASSERT_EQ(quick.exitCode, 0) << quick.err;
    EXPECT_EQ(keyValue(quick.out, "frames_written"), "40");
    ASSERT_EQ(runCommand(vorthaneCommand("render --frames 40 --png-level 9 --quiet -o " + shellQuoted(small + "/f%03d.png"))).exitCode, 0);
    ASSERT_EQ(listFolder(fast).size(), 40u);
    ASSERT_EQ(listFolder(small).size(), 40u);
    for (const char* name : {"f000.png", "f017.png", "f039.png"}) {
        Picture a = decodePicture(fast + "/" + name, 0, 640, 480), b = decodePicture(small + "/" + name, 0, 640, 480);
        ASSERT_EQ(a.rgb.size(), size_t(640) * 480 * 3) << name;
        EXPECT_TRUE(a.rgb == b.rgb) << name;
        EXPECT_GT(readFile(fast + "/" + name).size(), readFile(small + "/" + name).size()) << name;
    }
}
