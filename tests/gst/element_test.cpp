// The GStreamer element as GStreamer runs it: gst-inspect-1.0 and gst-launch-1.0 with this
// build's plug-in folder and a registry of the tests' own, on songs the tests make.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <string>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "audio_source.h"
#include "png_output.h"
#include "rates.h"
#include "gst_launch.h"
#include "test_support.h"
#include "vboard.h"

// Runs the installed GStreamer tools as child processes on short generated songs, then checks
// their exit codes, their printed text and the raw frames their sinks write. Pipelines are put
// together as text: a decoding front part from decodeTo, the vorthane element, and a sink that
// writes files or reports buffers. The picture tests also run the render program on the same song
// and compare its PNGs with the element's frames, both widened to 24-bit colour. Each test that
// needs files works in its own scratch folder, which stays behind when a fatal assertion ends the
// test early.
static const size_t PICTURE_PIXELS = size_t(VBOARD_WIDTH) * VBOARD_HEIGHT;

// Songs of 0.51 s (22491 samples: 30.6 frames, so the last frame's window runs past the end).
struct Song {
    const char* name;
    // One expression per channel, with | between them.
    const char* expressions;
    int rate;
    const char* codecArgs;
};

// The slow factor swings between 0 and 2, so the first channel peaks near 1.2, above full scale,
// which float samples can hold.
static const Song stereoFloat = {"stereo.wav", "0.6*sin(2*PI*70*t)*(1+sin(2*PI*3*t))|0.3*sin(2*PI*2500*t)", 44100,
                                 "-c:a pcm_f32le"};
static const Song stereoFlac = {"stereo.flac", "0.6*sin(2*PI*90*t)*(1+sin(2*PI*4*t))|0.4*sin(2*PI*330*t)", 44100, "-c:a flac"};
static const Song monoFloat = {"mono.wav", "0.7*sin(2*PI*55*t)*(1+sin(2*PI*2*t))", 44100, "-c:a pcm_f32le"};
static const Song stereo48k = {"s48.flac", "0.6*sin(2*PI*70*t)|0.6*sin(2*PI*140*t)", 48000, "-c:a flac"};
static const double SONG_SECONDS = 0.51;
// This is 0.51 * 44100 and must change together with the length above; it does not hold for the 48
// kHz song.
static const int64_t SONG_SAMPLES = 22491;

static std::string makeSong(const std::string& folder, const Song& song)
{
    std::string path = folder + "/" + song.name;
    // A non-fatal check, because a fatal one cannot be used in a function that returns a value.
    EXPECT_TRUE(makeSound(path, song.expressions, song.rate, SONG_SECONDS, song.codecArgs));
    return path;
}

static std::string decodeTo(const std::string& song)
{
    // The text ends in a link, so the caller must add an element. audioconvert leaves the sample
    // rate alone, so a 48 kHz song arrives at 48 kHz, which the refusal test relies on.
    return "filesrc location=" + shellQuoted(song) + " ! decodebin ! audioconvert ! ";
}

static int count(const std::string& text, const std::string& what)
{
    int found = 0;
    // The search resumes one character after the last match, so overlapping matches count too.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) found++;
    return found;
}

// The first line of gst-launch's -v output that starts with `what` after the element's path.
static std::string capsLine(const std::string& out, const std::string& what)
{
    // The match may be anywhere in the line. With no match the result is empty, and the caller's
    // searches in it then fail.
    for (const std::string& line : splitLines(out))
        if (line.find(what) != std::string::npos) return line;
    return "";
}

// An element's frame, RGB16 as it leaves, widened as the player widens its PNGs.
static std::vector<uint8_t> elementFrame(const std::string& path)
{
    std::string bytes = readFile(path);
    std::vector<uint8_t> rgb;
    // Anything but exactly one frame, 640 * 480 * 2 = 614400 bytes, gives an empty result, which
    // the caller's size check catches.
    if (bytes.size() != PICTURE_PIXELS * 2) return rgb;
    std::vector<uint16_t> pixels(PICTURE_PIXELS);
    memcpy(pixels.data(), bytes.data(), bytes.size());
    rgb.resize(PICTURE_PIXELS * 3);
    rgb565ToRgb888(pixels.data(), int(PICTURE_PIXELS), rgb.data());
    return rgb;
}

static std::vector<uint8_t> renderFrame(const std::string& path)
{
    int width = 0, height = 0, channels = 0;
    uint8_t* pixels = stbi_load(path.c_str(), &width, &height, &channels, 3);
    std::vector<uint8_t> rgb;
    // A failed load or a picture of another size leaves the result empty, and the caller reports
    // that as a missing render frame.
    if (pixels && width == VBOARD_WIDTH && height == VBOARD_HEIGHT) rgb.assign(pixels, pixels + PICTURE_PIXELS * 3);
    stbi_image_free(pixels);
    return rgb;
}

static std::string numbered(const std::string& folder, const char* prefix, int index, const char* suffix)
{
    char name[64];
    // The five digits must match the %05d patterns given to the render program and to
    // multifilesink: prefix e and index 7 give /e00007.raw.
    snprintf(name, sizeof name, "/%s%05d%s", prefix, index, suffix);
    return folder + name;
}

TEST(GstElement, InspectFindsTheElementAndItsProperties)
{
    CommandResult result = runCommand("gst-inspect-1.0 vorthane", gstEnvironment());
    ASSERT_EQ(result.exitCode, 0) << result.err;
    for (const char* shown : {"Visualization", "GstAudioVisualizer", "libgstvorthane.so", "module", "fast-path",
                              "vis_vrth.so", "RGB16", "44100"})
        EXPECT_NE(result.out.find(shown), std::string::npos) << shown << "\n" << result.out;
    // The module's default is the build's, one folder above the plug-in's own: found from the
    // plug-in's file, not from the program that loaded it.
    std::string pluginDir = GST_PLUGIN_DIR;
    std::string built = "\"" + pluginDir.substr(0, pluginDir.rfind('/')) + "/vis_vrth.so\"";
    EXPECT_NE(result.out.find(built), std::string::npos) << built << "\n" << result.out;
}

// One frame per step of the negotiated grid, 640x480, up to the song's end: ceil(22491 * rate / 44100).
TEST(GstElement, GivesOneFramePerStepOfTheRateAsked)
{
    std::string folder = makeScratchFolder("gst-rates");
    std::string song = makeSong(folder, stereoFlac);
    struct Case {
        const char* caps;   // "" leaves the rate to the element
        // Checked against the negotiated caps, so the first case, which asks for nothing, pins the
        // element's own choice to 60/1.
        const char* rate;
        int frames;
    } cases[] = {{"", "60/1", 31}, {"video/x-raw,framerate=30/1 ! ", "30/1", 16}, {"video/x-raw,framerate=24/1 ! ", "24/1", 13},
                 {"video/x-raw,framerate=25/2 ! ", "25/2", 7}, {"video/x-raw,framerate=144/1 ! ", "144/1", 74}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        std::string out = folder + "/frames.raw";
        CommandResult result = gstLaunch("-v " + decodeTo(song) + "vorthane ! " + c.caps + "filesink location=" + shellQuoted(out));
        ASSERT_EQ(result.exitCode, 0) << result.err;
        // GStreamer numbers unnamed elements from 0 in each process, hence vorthane0.
        std::string caps = capsLine(result.out, "vorthane0.GstPad:src: caps = ");
        // The comma after the rate keeps 60/1 from matching a longer denominator such as 60/1001.
        for (std::string shown : {std::string("format=(string)RGB16"), std::string("width=(int)640, height=(int)480"),
                                  "framerate=(fraction)" + std::string(c.rate) + ","})
            EXPECT_NE(caps.find(shown), std::string::npos) << shown << " not in: " << caps;
        // The sink writes bare frames one after another, so the exact size rules out both a
        // missing and a partial frame: 31 frames are 19046400 bytes.
        EXPECT_EQ(readFile(out).size(), size_t(c.frames) * PICTURE_PIXELS * 2);
    }
    removeTree(folder);
}

// The module draws frame n at sample 735 n as a render does; grid frame j at rate R shows the
// module's frame due at j/R s: at 60 the render's frame j, at 30 its frame 2j, at 120 frame j/2.
static void expectRenderFrames(const std::string& folder, const std::string& song, int rate)
{
    // Rounds up in integers: at 60 this is (1349460 + 44099) / 44100 = 31, at 120 it is 62.
    int frames = int((SONG_SAMPLES * rate + WORK_RATE - 1) / WORK_RATE);
    std::string out = folder + "/" + std::to_string(rate);
    // Fails if the folder exists, so a rate may appear only once for a song. A fatal failure here
    // leaves just this function, and the caller goes on to its next rate.
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    CommandResult element = gstLaunch("-q " + decodeTo(song) + "vorthane ! video/x-raw,framerate=" + std::to_string(rate) +
                                      "/1 ! multifilesink location=" + shellQuoted(out + "/e%05d.raw"));
    ASSERT_EQ(element.exitCode, 0) << element.err;
    // No frame may follow the last one expected; a missing one is caught by the size check in the
    // loop.
    EXPECT_FALSE(fileExists(numbered(out, "e", frames, ".raw")));
    // Counts steps to a new render frame whose picture differs from the one before. More than half
    // of min(frames, 30) is required: over 15 at 60 and at 120, over 8 at 30.
    int changes = 0;
    std::vector<uint8_t> before;
    for (int j = 0; j < frames; j++) {
        // The division rounds down, so at 120 frames 4 and 5 both show render frame 2. The last
        // index is 30 at each of the rates 30, 60 and 120, the final frame of a 31-frame render.
        int shown = j * FRAME_RATE / rate;
        std::vector<uint8_t> expected = renderFrame(numbered(folder, "r", shown, ".png"));
        ASSERT_FALSE(expected.empty()) << "render frame " << shown;
        std::vector<uint8_t> got = elementFrame(numbered(out, "e", j, ".raw"));
        ASSERT_EQ(got.size(), expected.size()) << "element frame " << j;
        EXPECT_TRUE(got == expected) << "element frame " << j << " differs from render frame " << shown;
        // Repeats of one render frame at 120 are left out, since they are meant to be equal.
        if (j > 0 && shown != (j - 1) * FRAME_RATE / rate && expected != before) changes++;
        before = std::move(expected);
    }
    // The pictures move, so equal frames are not merely equally black.
    EXPECT_GT(changes, std::min<int64_t>(frames, SONG_SAMPLES * FRAME_RATE / WORK_RATE) / 2);
}

// One case a song, so that the renders run side by side.
struct SameSong {
    const Song* song;
    std::vector<int> rates;
};

class GstSameSong : public testing::TestWithParam<SameSong> {};

TEST_P(GstSameSong, FramesAreTheRendersFrames)
{
    const SameSong& c = GetParam();
    std::string folder = makeScratchFolder("gst-same");
    std::string song = makeSong(folder, *c.song);
    // One render serves all the rates of this song, so it has to finish before the first
    // comparison reads its PNGs.
    CommandResult render =
        runCommand(shellQuoted(vorthaneProgram()) + " render " + shellQuoted(song) + " -o " + shellQuoted(folder + "/r%05d.png"));
    ASSERT_EQ(render.exitCode, 0) << render.err;
    for (int rate : c.rates) {
        SCOPED_TRACE(std::string(c.song->name) + " at " + std::to_string(rate));
        expectRenderFrames(folder, song, rate);
    }
    removeTree(folder);
}

// The 48 kHz song is not listed, as these pipelines have no resampler and the element would refuse
// it.
static const SameSong sameSongs[] = {{&stereoFloat, {60, 30, 120}}, {&stereoFlac, {60}}, {&monoFloat, {60}}};

static std::string sameSongName(const testing::TestParamInfo<SameSong>& param)
{
    // Test names may hold only letters, digits and underscores, so stereo.wav becomes stereo_wav.
    // Keeping the extension tells it apart from stereo.flac.
    std::string name = param.param.song->name;
    return name.substr(0, name.find('.')) + "_" + name.substr(name.find('.') + 1);
}

INSTANTIATE_TEST_SUITE_P(Songs, GstSameSong, testing::ValuesIn(sameSongs), sameSongName);

TEST(GstElement, PlaybinWithFakeSinksRunsToTheEnd)
{
    std::string folder = makeScratchFolder("gst-playbin");
    for (const Song* song : {&stereoFlac, &stereo48k}) {
        SCOPED_TRACE(song->name);
        std::string path = makeSong(folder, *song);
        // The escaped quotes keep each sink description together as one argument. With sync=false
        // the sinks do not wait for the clock, and silent=false together with -v prints a line for
        // each buffer, which is what gets counted below.
        CommandResult result = gstLaunch("-v playbin uri=" + shellQuoted("file://" + path) +
                                         " vis-plugin=vorthane flags=audio+video+vis+soft-volume"
                                         " audio-sink=\"fakesink sync=false\" video-sink=\"fakesink name=pictures sync=false silent=false\"");
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_NE(result.out.find("Got EOS"), std::string::npos) << result.out;
        // 48 kHz reaches the element through playbin's resampler, 0.51 s either way.
        EXPECT_EQ(count(result.out, "(pictures:sink) (614400 bytes"), 31);
    }
    removeTree(folder);
}

TEST(GstElement, RefusesWithAReason)
{
    std::string folder = makeScratchFolder("gst-refusals");
    std::string song = makeSong(folder, stereoFloat);
    std::string song4k = folder + "/s4k.flac";
    ASSERT_TRUE(makeSound(song4k, "0.5*sin(2*PI*300*t)", 4000, SONG_SECONDS, "-c:a flac"));
    std::string notModule = folder + "/notes.so";
    FILE* file = fopen(notModule.c_str(), "w");
    ASSERT_TRUE(file);
    fputs("not a library\n", file);
    fclose(file);
    struct Case {
        const char* what;
        std::string pipeline;
        std::string says;
    } cases[] = {
        {"a second element in the process",
         "audiotestsrc num-buffers=5 ! tee name=t ! queue ! vorthane ! fakesink t. ! queue ! vorthane ! fakesink",
         "another vorthane element already runs in this process"},
        {"no module there", decodeTo(song) + "vorthane module=/nonexistent/vis_vrth.so ! fakesink",
         "cannot find the visualization module '/nonexistent/vis_vrth.so'"},
        {"a file that is no module", decodeTo(song) + "vorthane module=" + shellQuoted(notModule) + " ! fakesink",
         "vorthane0: cannot load the module '" + notModule + "' (error "},
        {"a rate it does not resample from", decodeTo(song4k) + "vorthane ! fakesink",
         "vorthane takes sound at 8000 to 192000 Hz, and the sound before it comes at 4000 Hz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CommandResult result = gstLaunch(c.pipeline);
        EXPECT_NE(result.exitCode, 0);
        EXPECT_NE((result.out + result.err).find(c.says), std::string::npos) << result.out << result.err;
        // The reasons are the element's messages: the player's core prints none of its own.
        for (const std::string& line : splitLines(result.err)) EXPECT_NE(line.rfind("vorthane:", 0), 0u) << line;
    }
    removeTree(folder);
}
