// The player's decode stage on songs that change shape mid-stream and on the inputs the decode fuzzer kept.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "audio_source.h"
#include "host_status.h"
#include "module_copy.h"
#include "platform.h"
#include "rates.h"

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

// A WAV header's rate field rewritten: a damaged header may claim any rate; the resampler's
// filters for an absurdly high one took most of a gigabyte and seconds before failing, and an
// absurdly low one (16 Hz) turned one packet into hundreds of megabytes of samples.
TEST(DecodeFaults, AbsurdSampleRatesAreRefusedAtOnce)
{
    std::string folder = freshFolder("rates");
    ASSERT_FALSE(folder.empty());
    std::string song = folder + "/tone.wav";
    ASSERT_TRUE(run("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.2 "
                    "-c:a pcm_s16le -bitexact -map_metadata -1 " + song));
    struct Row {
        uint32_t rate;
        bool opens;
    };
    for (Row row : {Row{8000, true}, Row{768000, true}, Row{768001, false}, Row{268457506, false},
                    Row{2147483647, false}, Row{1000, true}, Row{999, false}, Row{16, false}, Row{1, false}}) {
        SCOPED_TRACE(row.rate);
        FILE* file = fopen(song.c_str(), "r+b");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(fseek(file, 24, SEEK_SET), 0); // the canonical header's sample-rate field
        uint8_t bytes[4] = {uint8_t(row.rate), uint8_t(row.rate >> 8), uint8_t(row.rate >> 16), uint8_t(row.rate >> 24)};
        ASSERT_EQ(fwrite(bytes, 1, 4, file), 4u);
        fclose(file);
        int channels = 0;
        long long frames = decodeAll(song, &channels);
        EXPECT_EQ(frames >= 0, row.opens);
    }
    removeTree(folder);
}
