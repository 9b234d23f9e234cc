// The player's decode stage on songs that change shape mid-stream and on the inputs the decode fuzzer kept.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "audio_source.h"
#include "host_status.h"
#include "module_copy.h"

// Reads a song to its end (or 60 s), returning the sample frames it gave; -1 when it did not open.
static long long decodeAll(const std::string& path, int* channels)
{
    AudioSource source;
    if (audioDecodeOpen(&source, path.c_str()) != HOST_OK) return -1;
    *channels = source.channelCount;
    std::vector<float> block(4096 * WORK_CHANNELS_MAX);
    long long total = 0;
    int got = 0;
    while (total < 60LL * WORK_RATE && source.read(&source, block.data(), 4096, &got) == HOST_OK && got > 0)
        total += got;
    audioSourceClose(&source);
    return total;
}

static bool run(const std::string& command)
{
    return system(command.c_str()) == 0;
}

struct ShapeChange {
    const char* name;
    const char* first;    // ffmpeg output options of the first half
    const char* second;   // and of the second, appended byte for byte
    const char* suffix;
};

// MPEG audio frames carry their own channel mode and rate, so two streams laid end to end are
// one stream whose frames change shape halfway: the decoder then hands out frames unlike the
// first, which the resampler was made for.
static const ShapeChange shapeChanges[] = {
    {"Mp2MonoThenStereo", "-ac 1 -c:a mp2", "-ac 2 -c:a mp2", ".mp2"},
    {"Mp3StereoThenMono", "-ac 2 -c:a libmp3lame", "-ac 1 -c:a libmp3lame", ".mp3"},
    {"Mp3RateChange", "-ar 44100 -c:a libmp3lame", "-ar 22050 -c:a libmp3lame", ".mp3"},
};

TEST(DecodeFaults, StreamsThatChangeChannelsOrRateMidStreamDecodeTheirFirstPartSafely)
{
    std::string folder = freshFolder("decode");
    ASSERT_FALSE(folder.empty());
    for (const ShapeChange& c : shapeChanges) {
        SCOPED_TRACE(c.name);
        std::string a = folder + "/a" + c.suffix, b = folder + "/b" + c.suffix, song = folder + "/" + c.name + c.suffix;
        std::string tone = "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 ";
        ASSERT_TRUE(run(tone + c.first + " " + a));
        ASSERT_TRUE(run(tone + c.second + " " + b));
        ASSERT_TRUE(run("cat " + a + " " + b + " > " + song));
        int channels = 0;
        long long frames = decodeAll(song, &channels);
        // At least the first second comes out; what follows the change may be skipped.
        EXPECT_GE(frames, WORK_RATE * 9 / 10);
        EXPECT_LE(frames, WORK_RATE * 21 / 10);
    }
    removeTree(folder);
}

TEST(DecodeFaults, InputsTheFuzzerKeptAreRefusedOrDecodedWithoutHarm)
{
    std::string folder = std::string(FUZZ_REGRESSIONS_DIR) + "/audio";
    DIR* dir = opendir(folder.c_str());
    if (!dir) GTEST_SKIP() << "no " << folder;
    int replayed = 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        int channels = 0;
        long long frames = decodeAll(folder + "/" + entry->d_name, &channels);
        if (frames >= 0) {
            EXPECT_TRUE(channels == 1 || channels == 2) << entry->d_name;
        }
        replayed++;
    }
    closedir(dir);
    EXPECT_GT(replayed, 0);
}
