// --sphere and --sky: pictures and the songs' own cover art on the module's textures, measured in
// the snapshot's sphere and sky (their mean colour against the picture's), a picture that
// cannot be had giving one warning and the very frame of the module's own textures, and a
// batch whose songs each carry their own cover.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"
#include "texture_tool.h"

namespace {

struct Rgb {
    double r, g, b;
};

// Boxes well inside the sphere and in the sky above it, in the board's 640x480 picture a
// second into a song (the sphere sits in the middle then, at any sound).
struct Box {
    int x, y, width, height;
};
const Box sphereBox = {290, 210, 60, 60};
const Box skyBox = {20, 20, 120, 60};

Rgb meanIn(const Image& image, Box box)
{
    Rgb sum{0, 0, 0};
    for (int y = box.y; y < box.y + box.height; y++) {
        for (int x = box.x; x < box.x + box.width; x++) {
            uint32_t c = image.argb[size_t(y) * image.width + x];
            sum.r += (c >> 16) & 0xFF;
            sum.g += (c >> 8) & 0xFF;
            sum.b += c & 0xFF;
        }
    }
    double n = double(box.width) * box.height;
    return {sum.r / n, sum.g / n, sum.b / n};
}

double distance(Rgb a, Rgb b) { return std::sqrt((a.r - b.r) * (a.r - b.r) + (a.g - b.g) * (a.g - b.g) + (a.b - b.b) * (a.b - b.b)); }

Rgb rgbOf(const std::string& hex)
{
    unsigned long v = strtoul(hex.c_str(), nullptr, 16);
    return {double((v >> 16) & 0xFF), double((v >> 8) & 0xFF), double(v & 0xFF)};
}

// A FLAC picture block (front cover) holding `png`, base64: what Vorbis and Opus comments carry
// as METADATA_BLOCK_PICTURE.
std::string pictureBlockBase64(const std::string& png)
{
    std::string block;
    auto be32 = [&](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) block += char((v >> shift) & 0xFF);
    };
    be32(3);
    be32(9);
    block += "image/png";
    be32(0);
    be32(64);
    be32(64);
    be32(24);
    be32(0);
    be32(uint32_t(png.size()));
    block += png;
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < block.size(); i += 3) {
        uint32_t n = uint32_t(uint8_t(block[i])) << 16;
        if (i + 1 < block.size()) n |= uint32_t(uint8_t(block[i + 1])) << 8;
        if (i + 2 < block.size()) n |= uint8_t(block[i + 2]);
        out += digits[(n >> 18) & 63];
        out += digits[(n >> 12) & 63];
        out += i + 1 < block.size() ? digits[(n >> 6) & 63] : '=';
        out += i + 2 < block.size() ? digits[n & 63] : '=';
    }
    return out;
}

class Pictures : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : name) c = c == '/' ? '-' : c;   // a case of a table's test
        folder = makeScratchFolder("pictures-" + name);
        // The runs' private folders go here, so the test sees that each is gone afterwards.
        temp = folder + "/tmp";
        ASSERT_EQ(runCommand("mkdir " + shellQuoted(temp)).exitCode, 0);
    }
    void TearDown() override { removeTree(folder); }

    // A picture of one colour made by ffmpeg, in the format its name's extension says.
    std::string makePicture(const std::string& name, const std::string& hex, const std::string& size = "64x64")
    {
        std::string path = folder + "/" + name;
        CommandResult made = runCommand("ffmpeg -v error -y -f lavfi -i color=c=0x" + hex + ":s=" + size + " -frames:v 1 " +
                                        shellQuoted(path));
        EXPECT_EQ(made.exitCode, 0) << made.err;
        return path;
    }

    std::string makeSong(const std::string& name, const std::string& codecArgs = "")
    {
        std::string path = folder + "/" + name;
        EXPECT_TRUE(makeSound(path, "0.4*sin(2*PI*440*t)|0.4*sin(2*PI*550*t)", 44100, 1.5, codecArgs));
        return path;
    }

    // The snapshot a second in, decoded; `err` holds what the run said.
    Image snapshot(const std::string& song, const std::string& options, const std::string& name,
                   const std::string& environment = "")
    {
        std::string out = folder + "/" + name;
        CommandResult run = runCommand(vorthaneCommand("snapshot " + shellQuoted(song) + " --at 1 --quiet -y -o " +
                                                       shellQuoted(out) + " " + options),
                                       "TMPDIR=" + shellQuoted(temp) + " " + environment);
        err = run.err;
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(listFolder(temp).empty()) << "a private folder was left in " << temp;
        Image image;
        std::string reason;
        EXPECT_TRUE(loadPictureFile(out, &image, &reason)) << reason;
        return image;
    }

    // The sphere's colour is the picture's: much nearer to it than the module's own texture is.
    void expectSphereNear(const Image& shown, const Image& own, const std::string& hex)
    {
        ASSERT_EQ(shown.width, 640);
        Rgb art = rgbOf(hex);
        double withArt = distance(meanIn(shown, sphereBox), art), withOwn = distance(meanIn(own, sphereBox), art);
        EXPECT_LT(withArt, 40.0) << "the sphere is not the picture's colour";
        EXPECT_LT(withArt, withOwn / 3) << withArt << " against " << withOwn;
    }

    std::string folder, temp, err;
};

int lineCount(const std::string& text) { return int(splitLines(text).size()); }

struct CoverKind {
    const char* name;
    const char* song;
    const char* hex;
    const char* codec;   // ffmpeg's arguments for the sound; the picture's follow
    bool comment;        // carried as a METADATA_BLOCK_PICTURE comment rather than a picture stream
};

const CoverKind coverKinds[] = {
    {"Id3Apic", "song.mp3", "E01010", "-c:a libmp3lame -id3v2_version 3", false},
    {"FlacPicture", "song.flac", "10C010", "-c:a flac", false},
    {"VorbisComment", "song.ogg", "1020E0", "-c:a libvorbis", true},
    {"OpusComment", "song.opus", "E0D010", "-c:a libopus", true},
    {"Mp4Covr", "song.m4a", "D010D0", "-c:a aac", false},
};

void PrintTo(const CoverKind& kind, std::ostream* out) { *out << kind.name; }

class CoverArt : public Pictures, public ::testing::WithParamInterface<CoverKind> {};

}  // namespace

TEST_P(CoverArt, MovesTheSphereToTheArtsColour)
{
    const CoverKind& kind = GetParam();
    std::string art = makePicture("art.png", kind.hex);
    std::string song = folder + "/" + kind.song;
    std::string sound = "-f lavfi -i \"sine=f=440:d=1.5\" ";
    std::string command = "ffmpeg -v error -y " + sound;
    if (kind.comment)
        command += std::string(kind.codec) + " -metadata METADATA_BLOCK_PICTURE=" + pictureBlockBase64(readFile(art));
    else
        command += "-i " + shellQuoted(art) + " -map 0 -map 1 " + kind.codec + " -c:v png -disposition:v attached_pic";
    CommandResult made = runCommand(command + " " + shellQuoted(song));
    ASSERT_EQ(made.exitCode, 0) << made.err;
    ASSERT_EQ(runCommand("rm " + shellQuoted(art)).exitCode, 0);   // only the song carries it

    Image own = snapshot(song, "", "own.png");
    Image shown = snapshot(song, "--sphere cover", "cover.png");
    EXPECT_EQ(err, "");
    expectSphereNear(shown, own, kind.hex);
    // The sky keeps the module's own texture.
    EXPECT_LT(distance(meanIn(shown, skyBox), meanIn(own, skyBox)), 1.0);
}

INSTANTIATE_TEST_SUITE_P(TagKinds, CoverArt, ::testing::ValuesIn(coverKinds),
                         [](const ::testing::TestParamInfo<CoverKind>& kind) { return std::string(kind.param.name); });

TEST_F(Pictures, FilesInEachFormatOnTheSphereAndInTheSky)
{
    std::string song = makeSong("song.wav");
    Image own = snapshot(song, "", "own.png");
    struct Case {
        const char* name;
        const char* hex;
        const char* size;   // not square, not a power of two: cut and resized
    };
    for (Case c : {Case{"sphere.png", "F02020", "300x200"}, Case{"sphere.jpg", "20E020", "200x300"},
                   Case{"sphere.webp", "2020F0", "64x64"}}) {
        SCOPED_TRACE(c.name);
        std::string picture = makePicture(c.name, c.hex, c.size);
        std::vector<std::string> before = listFolder(folder);
        Image shown = snapshot(song, "--sphere " + shellQuoted(picture), std::string(c.name) + ".snap.png");
        EXPECT_EQ(err, "");
        expectSphereNear(shown, own, c.hex);
        std::vector<std::string> after = listFolder(folder);
        EXPECT_EQ(after.size(), before.size() + 1) << "something besides the snapshot was written";
    }
    // The sky's picture reaches the sky and leaves the sphere alone.
    std::string sky = makePicture("sky.png", "F0A000");
    Image shown = snapshot(song, "--sky " + shellQuoted(sky), "sky.snap.png");
    EXPECT_LT(distance(meanIn(shown, skyBox), rgbOf("F0A000")), 40.0);
    EXPECT_LT(distance(meanIn(shown, sphereBox), meanIn(own, sphereBox)), 1.0);
}

TEST_F(Pictures, ThePictureThatCannotBeHadIsOneWarningAndTheModulesOwnFrame)
{
    std::string song = makeSong("song.wav");
    std::string ownPath = folder + "/own.png";
    snapshot(song, "", "own.png");
    std::string broken = folder + "/broken.png";
    FILE* file = fopen(broken.c_str(), "wb");
    fputs("\x89PNG\r\n\x1a\nnot really", file);
    fclose(file);
    std::string text = folder + "/notes.jpg";
    file = fopen(text.c_str(), "wb");
    fputs("these are words", file);
    fclose(file);
    struct Case {
        std::string options, says;
    };
    for (const Case& c : {Case{"--sphere " + shellQuoted(broken), "damaged image"},
                          Case{"--sky " + shellQuoted(text), "not a PNG, JPEG or WebP image"},
                          Case{"--sphere " + shellQuoted(folder + "/missing.png"), "No such file"},
                          Case{"--sphere " + shellQuoted(folder), "not a regular file"},
                          Case{"--sphere cover", "carries no cover art"}}) {
        SCOPED_TRACE(c.options);
        std::vector<std::string> before = listFolder(folder);
        snapshot(song, c.options, "shown.png");
        EXPECT_EQ(lineCount(err), 1) << err;
        EXPECT_NE(err.find("vorthane: warning: "), std::string::npos) << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_NE(err.find("keeps the module's own texture"), std::string::npos) << err;
        EXPECT_EQ(readFile(folder + "/shown.png"), readFile(ownPath)) << "not the module's own frame";
        std::vector<std::string> after = listFolder(folder);
        EXPECT_LE(after.size(), before.size() + 1) << "something besides the snapshot was written";
    }
    EXPECT_EQ(readFile(broken), "\x89PNG\r\n\x1a\nnot really");
}

// The module copied where it cannot be linked; no private folder at all is one warning and the
// module's own frame.
TEST_F(Pictures, TheFoldersOwnFailures)
{
    std::string song = makeSong("song.wav");
    Image own = snapshot(song, "", "own.png");
    std::string picture = makePicture("p.png", "20D0D0");
    expectSphereNear(snapshot(song, "--sphere " + shellQuoted(picture), "copied.png", "VORTHANE_FAULT=pictures.link"), own, "20D0D0");
    EXPECT_EQ(err, "");
    snapshot(song, "--sphere " + shellQuoted(picture), "none.png", "VORTHANE_FAULT=pictures.folder");
    EXPECT_EQ(lineCount(err), 1) << err;
    EXPECT_NE(err.find("cannot make a private folder for the pictures"), std::string::npos) << err;
    EXPECT_EQ(readFile(folder + "/none.png"), readFile(folder + "/own.png"));
}

TEST_F(Pictures, CoverBesideTheSongAndWhatIsEmbeddedFirst)
{
    std::string song = makeSong("song.wav");
    Image own = snapshot(song, "", "own.png");
    // Any case of the name; cover.jpg is preferred to folder.jpg.
    runCommand("mv " + shellQuoted(makePicture("x.jpg", "10D0D0")) + " " + shellQuoted(folder + "/Cover.JPG"));
    runCommand("mv " + shellQuoted(makePicture("y.jpg", "D01010")) + " " + shellQuoted(folder + "/folder.jpg"));
    expectSphereNear(snapshot(song, "--sphere cover", "beside.png"), own, "10D0D0");
    EXPECT_EQ(err, "");

    // A song's own picture comes before the folder's.
    std::string art = makePicture("art.png", "E0E0E0");
    std::string tagged = folder + "/tagged.mp3";
    CommandResult made = runCommand("ffmpeg -v error -y -f lavfi -i \"sine=f=440:d=1.5\" -i " + shellQuoted(art) +
                                    " -map 0 -map 1 -c:a libmp3lame -c:v png -disposition:v attached_pic " + shellQuoted(tagged));
    ASSERT_EQ(made.exitCode, 0) << made.err;
    expectSphereNear(snapshot(tagged, "--sphere cover --sky cover", "tagged.png"), own, "E0E0E0");
}

TEST_F(Pictures, RefusedWithoutAValue)
{
    struct Case { const char* args; const char* says; } cases[] = {
        {"--sphere", "--sphere needs a value (IMAGE)"},
        {"--sky", "--sky needs a value (IMAGE)"},
        {"--sphere=", "--sphere needs a value (IMAGE)"},
    };
    for (const Case& c : cases) {
        CommandResult run = runCommand(vorthaneCommand(std::string("snapshot --at 1 -o x.png ") + c.args));
        EXPECT_EQ(run.exitCode, 1) << c.args;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
}

TEST_F(Pictures, ABatchGivesEachSongItsOwnCover)
{
    const char* colours[] = {"E01010", "10C010", "1010E0"};
    std::vector<std::string> songs;
    for (int i = 0; i < 3; i++) {
        std::string art = makePicture("art" + std::to_string(i) + ".png", colours[i]);
        std::string song = folder + "/song" + std::to_string(i) + ".mp3";
        CommandResult made =
            runCommand("ffmpeg -v error -y -f lavfi -i \"sine=f=" + std::to_string(300 + 100 * i) + ":d=1.5\" -i " +
                       shellQuoted(art) + " -map 0 -map 1 -c:a libmp3lame -c:v png -disposition:v attached_pic " + shellQuoted(song));
        ASSERT_EQ(made.exitCode, 0) << made.err;
        songs.push_back(song);
    }
    Image own = snapshot(songs[0], "", "own.png");
    CommandResult batch = runCommand(vorthaneCommand("render " + shellQuoted(songs[0]) + " " + shellQuoted(songs[1]) + " " +
                                                     shellQuoted(songs[2]) + " --sphere cover --frames 70 --jobs 3 -o " +
                                                     shellQuoted(folder + "/{stem}.mp4")),
                                     "TMPDIR=" + shellQuoted(temp));
    ASSERT_EQ(batch.exitCode, 0) << batch.err;
    EXPECT_TRUE(listFolder(temp).empty());
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(songs[i]);
        // The video's picture a second in, as the snapshot's.
        std::string frame = folder + "/frame" + std::to_string(i) + ".png";
        CommandResult taken = runCommand("ffmpeg -v error -y -ss 1 -i " + shellQuoted(folder + "/song" + std::to_string(i) + ".mp4") +
                                         " -frames:v 1 " + shellQuoted(frame));
        ASSERT_EQ(taken.exitCode, 0) << taken.err;
        Image image;
        std::string reason;
        ASSERT_TRUE(loadPictureFile(frame, &image, &reason)) << reason;
        expectSphereNear(image, own, colours[i]);
    }
}
