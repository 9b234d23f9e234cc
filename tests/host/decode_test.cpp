// Decoding generated songs in every format the player promises, at odd rates and channel
// counts: the right channel count, length, pitch and loudness after resampling to 44.1 kHz.
#include <gtest/gtest.h>

#include <cmath>
#include <sys/resource.h>
#include <vector>

#include "spectrum.h"
#include "audio_source.h"
#include "platform.h"
#include "rates.h"
#include "run.h"
#include "song_source.h"
#include "test_support.h"

struct DecodeCase {
    const char* name;
    const char* extension;
    const char* codecArgs;
    int rate;
    const char* layout;        // aevalsrc channel expressions
    int expectChannels;
    double amplitudeTolerance; // lossy codecs move the level a little
};

// Channel 0 carries 1 kHz at half scale, channel 1 3 kHz at a quarter. (More channels are
// downmixed: sound_in_test.cpp.)
static const char mono[] = "0.5*sin(2*PI*1000*t)";
static const char stereo[] = "0.5*sin(2*PI*1000*t)|0.25*sin(2*PI*3000*t)";

static const DecodeCase cases[] = {
    {"wav_stereo_44100", "wav", "-c:a pcm_s16le", 44100, stereo, 2, 0.01},
    {"wav_mono_8000", "wav", "-c:a pcm_s16le", 8000, mono, 1, 0.02},
    {"flac_mono_22050", "flac", "", 22050, mono, 1, 0.01},
    {"vorbis_stereo_22050", "ogg", "-c:a libvorbis", 22050, stereo, 2, 0.06},
    {"opus_mono_48000", "opus", "-c:a libopus -b:a 96k", 48000, mono, 1, 0.06},
    {"opus_stereo_48000", "opus", "-c:a libopus -b:a 128k", 48000, stereo, 2, 0.06},
    {"mp3_stereo_32000", "mp3", "-c:a libmp3lame -b:a 128k", 32000, stereo, 2, 0.06},
    {"mp3_mono_11025", "mp3", "-c:a libmp3lame", 11025, mono, 1, 0.06},
};

// The loudest bin of one channel's window in the middle of the song, and its amplitude.
static void toneOf(const std::vector<float>& all, int channels, int channel, int* bin, float* amplitude)
{
    SpectrumStage* stage = new SpectrumStage;
    spectrumCreate(stage);
    std::vector<float> window(SPECTRUM_WINDOW);
    size_t middle = all.size() / channels / 2;
    for (int i = 0; i < SPECTRUM_WINDOW; i++) window[i] = all[(middle + i) * channels + channel];
    std::vector<uint8_t> bins(SPECTRUM_BINS);
    spectrumAnalyse(stage, window.data(), bins.data());
    *bin = 0;
    for (int k = 0; k < SPECTRUM_BINS; k++)
        if (bins[k] > bins[*bin]) *bin = k;
    // Peak amplitude straight from the samples: a sine's peak is its amplitude.
    *amplitude = 0;
    for (size_t i = middle; i < middle + 4410; i++) *amplitude = std::max(*amplitude, std::fabs(all[i * channels + channel]));
    spectrumDestroy(stage);
    delete stage;
}

TEST(Decode, EveryFormatRateAndChannelCount)
{
    std::string folder = makeScratchFolder("decode");
    const double seconds = 1.5;
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = folder + "/" + c.name + "." + c.extension;
        ASSERT_TRUE(makeSound(path, c.layout, c.rate, seconds, c.codecArgs));
        AudioSource source;
        ASSERT_EQ(audioDecodeOpen(&source, path.c_str()), 0);
        EXPECT_EQ(source.channelCount, c.expectChannels);
        EXPECT_EQ(source.rate, WORK_RATE);
        std::vector<float> all;
        std::vector<float> block(4096 * 2);
        while (true) {
            int got = 0;
            ASSERT_EQ(source.read(&source, block.data(), 4096, &got), 0);
            if (got == 0) break;
            all.insert(all.end(), block.begin(), block.begin() + got * source.channelCount);
        }
        audioSourceClose(&source);
        double decodedSeconds = double(all.size()) / source.channelCount / WORK_RATE;
        // Lossy codecs pad a frame or two at either end.
        EXPECT_NEAR(decodedSeconds, seconds, 0.08);

        int bin;
        float amplitude;
        toneOf(all, source.channelCount, 0, &bin, &amplitude);
        EXPECT_NEAR(bin, 1000.0 * SPECTRUM_WINDOW / WORK_RATE, 1.0);
        EXPECT_NEAR(amplitude, 0.5, c.amplitudeTolerance);
        if (c.expectChannels == 2) {
            // Channel 1 is the song's second channel.
            toneOf(all, source.channelCount, 1, &bin, &amplitude);
            EXPECT_NEAR(bin, 3000.0 * SPECTRUM_WINDOW / WORK_RATE, 1.0);
            EXPECT_NEAR(amplitude, 0.25, c.amplitudeTolerance);
        }
    }
    removeTree(folder);
}

TEST(Decode, RefusesWhatIsNotASong)
{
    std::string folder = makeScratchFolder("decode-bad");
    std::string text = folder + "/notes.txt", empty = folder + "/empty.wav";
    FILE* file = fopen(text.c_str(), "w");
    fputs("these are not sounds\n", file);
    fclose(file);
    fclose(fopen(empty.c_str(), "w"));
    for (const std::string& path : {folder + "/missing.wav", text, empty, folder}) {
        AudioSource source;
        EXPECT_EQ(audioDecodeOpen(&source, path.c_str()), 2) << path;
        audioSourceClose(&source);
    }
    // A well-formed file without samples opens, then gives nothing: opening a run of it refuses
    // it before the module is loaded, and the failed open frees all it had opened (the leak
    // check sees anything left).
    std::string silent = folder + "/zero.wav";
    ASSERT_TRUE(makeSound(silent, "0", 44100, 0.0, "-c:a pcm_s16le"));
    AudioSource source{};
    ASSERT_EQ(songSourceOpen(&source, silent.c_str(), nullptr, false), 0);
    RunConfig config{};
    config.source = &source;
    config.modulePath = "/nonexistent/module.so";
    ::Run* run = nullptr;
    EXPECT_EQ(runOpen(&run, &config), 2);
    EXPECT_EQ(run, nullptr) << "a failed open hands back nothing to close";
    removeTree(folder);
}

TEST(Decode, AnHourLongSongIsDecodedInBoundedMemory)
{
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer's quarantine holds freed memory; resident size says nothing here";
#endif
    std::string folder = makeScratchFolder("decode-hour");
    std::string path = folder + "/hour.wav";
    // An hour at 8 kHz mono, 8-bit: 29 MB on disk, 635 MB once resampled to 44.1 kHz float.
    CommandResult made = runCommand("ffmpeg -nostdin -v error -f lavfi -i anullsrc=r=8000:cl=mono -t 3600 -c:a pcm_u8 " +
                                    shellQuoted(path));
    ASSERT_EQ(made.exitCode, 0) << made.err;
    AudioSource source;
    ASSERT_EQ(audioDecodeOpen(&source, path.c_str()), 0);
    EXPECT_NEAR(double(source.lengthEstimate), 3600.0 * WORK_RATE, WORK_RATE);
    struct rusage before;
    getrusage(RUSAGE_SELF, &before);
    std::vector<float> block(4096);
    int64_t total = 0;
    while (true) {
        int got = 0;
        ASSERT_EQ(source.read(&source, block.data(), 4096, &got), 0);
        if (got == 0) break;
        total += got;
    }
    audioSourceClose(&source);
    struct rusage after;
    getrusage(RUSAGE_SELF, &after);
    EXPECT_NEAR(double(total), 3600.0 * WORK_RATE, 64.0);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kilobytes grown while decoding";
    removeTree(folder);
}
