// vorthane.exe's Windows stages under real Windows: the mixed-radix FFT against a plain DFT, the
// player run in-process on the demo track and on WAV songs of every sample kind, its refusals.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform.h"
#include "vboard.h"
#include "test_host.h"
#include "vorthane_main.h"

TEST(WindowsFft, MatchesAPlainDft)
{
    // Sizes of one prime, of mixed primes, and the analysis's own 1152 = 2^7 * 3^2.
    uint32_t seed = 12345;
    for (int size : {2, 3, 5, 8, 12, 30, 64, 1152}) {
        FftPlan* plan = fftCreate(size);
        ASSERT_NE(plan, nullptr) << size;
        std::vector<float> input(size), output(size + 2);
        for (float& x : input) {
            seed = seed * 1664525u + 1013904223u;
            x = float(seed >> 8) / float(1 << 24) * 2.0f - 1.0f;
        }
        fftForward(plan, input.data(), output.data());
        double worst = 0;
        for (int k = 0; k <= size / 2; k++) {
            double re = 0, im = 0;
            for (int n = 0; n < size; n++) {
                re += input[n] * cos(2 * M_PI * k * n / size);
                im -= input[n] * sin(2 * M_PI * k * n / size);
            }
            worst = fmax(worst, fmax(fabs(re - output[2 * k]), fabs(im - output[2 * k + 1])));
        }
        EXPECT_LT(worst, 1e-4 * size) << "size " << size;
        fftDestroy(plan);
    }
    // A size with a prime factor above 7 is refused rather than summed slowly.
    EXPECT_EQ(fftCreate(11 * 16), nullptr);
    EXPECT_EQ(fftCreate(0), nullptr);
}

// A folder for one run's output under the prefix's temporary folder, without an earlier run's frames.
static std::string outputFolder(const std::string& name)
{
    char temp[MAX_PATH];
    std::string folder = std::string(temp, GetTempPathA(sizeof temp, temp)) + "Vorthane checks\\player\\" + name;
    makeFolders(folder);
    for (int frame = 0; frame < 1000; frame++) {
        char file[32];
        snprintf(file, sizeof file, "\\f%05d.png", frame);
        remove((folder + file).c_str());
    }
    return folder + "\\";
}

static int runPlayer(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), "vorthane");
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(&argument[0]);
    argv.push_back(nullptr);
    return vorthaneMain(int(arguments.size()), argv.data());
}

// How many of NAME00000.png, NAME00001.png, ... exist in a row, each a PNG by its signature.
static int pngFramesIn(const std::string& folder)
{
    int frames = 0;
    for (;; frames++) {
        char name[32];
        snprintf(name, sizeof name, "f%05d.png", frames);
        FILE* file = fopen((folder + name).c_str(), "rb");
        if (!file) break;
        unsigned char signature[8] = {};
        size_t got = fread(signature, 1, 8, file);
        fclose(file);
        if (got != 8 || memcmp(signature, "\x89PNG\r\n\x1a\n", 8) != 0) break;
    }
    return frames;
}

TEST(WindowsPlayer, DemoTrackToPngFramesAndAgainOverThem)
{
    std::string folder = outputFolder("demo");
    ASSERT_EQ(runPlayer({"render", "-o", folder + "f%05d.png", "--frames", "12", "--quiet"}), 0);
    EXPECT_EQ(pngFramesIn(folder), 12);
    // A second run into the same folder is refused unless asked to replace the frames, which it
    // then does (Windows' rename replaces nothing).
    EXPECT_EQ(runPlayer({"render", "-o", folder + "f%05d.png", "--frames", "12", "--quiet"}), 1);
    ASSERT_EQ(runPlayer({"render", "-o", folder + "f%05d.png", "--frames", "12", "--quiet", "--overwrite"}), 0);
    EXPECT_EQ(pngFramesIn(folder), 12);
}

struct WaveKind {
    const char* name;
    int format; // 1 integer PCM, 3 float
    int bits;
    int channels;
    int rate;
};

// Writes `seconds` of a loud 60 Hz tone in the given kind of WAVE file.
static bool writeWave(const std::string& path, const WaveKind& kind, double seconds)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) return false;
    int frames = int(seconds * kind.rate), bytes = kind.bits / 8, block = bytes * kind.channels;
    auto put32 = [&](uint32_t v) { fwrite(&v, 4, 1, file); };
    auto put16 = [&](uint16_t v) { fwrite(&v, 2, 1, file); };
    fwrite("RIFF", 1, 4, file);
    put32(36 + uint32_t(frames * block));
    fwrite("WAVEfmt ", 1, 8, file);
    put32(16);
    put16(uint16_t(kind.format));
    put16(uint16_t(kind.channels));
    put32(uint32_t(kind.rate));
    put32(uint32_t(kind.rate * block));
    put16(uint16_t(block));
    put16(uint16_t(kind.bits));
    fwrite("data", 1, 4, file);
    put32(uint32_t(frames * block));
    for (int i = 0; i < frames; i++) {
        double value = 0.8 * sin(2 * M_PI * 60.0 * i / kind.rate);
        for (int c = 0; c < kind.channels; c++) {
            if (kind.format == 3) {
                float f = float(value);
                fwrite(&f, 4, 1, file);
            } else if (kind.bits == 8) {
                fputc(int(128 + value * 127), file);
            } else {
                int32_t v = int32_t(value * 2147483647.0);
                fwrite(reinterpret_cast<char*>(&v) + (4 - bytes), 1, size_t(bytes), file);
            }
        }
    }
    return fclose(file) == 0;
}

class WaveSongs : public ::testing::TestWithParam<WaveKind> {
};

TEST_P(WaveSongs, WholeSongIsDrawnAtSixtyFramesASecond)
{
    const WaveKind& kind = GetParam();
    std::string folder = outputFolder(kind.name);
    ASSERT_TRUE(writeWave(folder + "song.wav", kind, 0.5));
    ASSERT_EQ(runPlayer({"render", folder + "song.wav", "-o", folder + "f%05d.png", "--quiet"}), 0);
    // Half a second at 60 frames a second whatever the file's own rate: the resampling keeps time.
    EXPECT_NEAR(pngFramesIn(folder), 30, 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, WaveSongs,
                         ::testing::Values(WaveKind{"pcm16stereo22050", 1, 16, 2, 22050},
                                           WaveKind{"pcm8mono44100", 1, 8, 1, 44100},
                                           WaveKind{"pcm24stereo48000", 1, 24, 2, 48000},
                                           WaveKind{"pcm32mono8000", 1, 32, 1, 8000},
                                           WaveKind{"float32stereo44100", 3, 32, 2, 44100}),
                         [](const ::testing::TestParamInfo<WaveKind>& param) { return std::string(param.param.name); });

TEST(WindowsPlayer, RefusesWhatItCannotRead)
{
    std::string folder = outputFolder("refused");
    struct Refusal {
        const char* file;
        std::string bytes;
        int status;
    } refusals[] = {
        {"text.wav", "this is not a wave file at all", 2},
        {"compressed.wav", std::string("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x55\0\x02\0\x44\xac\0\0\0\0\0\0\x04\0\x10\0", 36), 2},
        {"three.wav", std::string("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x03\0\x44\xac\0\0\0\0\0\0\x06\0\x10\0", 36), 2},
        {"nodata.wav", std::string("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x02\0\x44\xac\0\0\0\0\0\0\x04\0\x10\0", 36), 2},
        {"empty.wav", "", 2},
    };
    for (const Refusal& refusal : refusals) {
        FILE* file = fopen((folder + refusal.file).c_str(), "wb");
        ASSERT_NE(file, nullptr);
        fwrite(refusal.bytes.data(), 1, refusal.bytes.size(), file);
        fclose(file);
        EXPECT_EQ(runPlayer({"render", folder + refusal.file, "-o", folder + "f%05d.png", "--quiet"}), refusal.status)
            << refusal.file;
        EXPECT_EQ(pngFramesIn(folder), 0) << refusal.file;
    }
    EXPECT_EQ(runPlayer({"render", "-o", folder + "song.mp4", "--frames", "2", "--quiet"}), 1) << "no video on Windows";
    EXPECT_EQ(runPlayer({"render", folder + "missing.wav", "-o", folder + "f%05d.png"}), 2);
}

TEST(WindowsPlayer, HelpTellsWhatTheWindowsBuildDoes)
{
    // The help goes to stdout; a file stands in for it during the call, then stdout is put back.
    std::string folder = outputFolder("help");
    std::string path = folder + "help.txt";
    fflush(stdout);
    int saved = _dup(1);
    int file1 = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC, 0644);
    ASSERT_GE(file1, 0);
    _dup2(file1, 1);
    int status = runPlayer({"--help"});
    fflush(stdout);
    _dup2(saved, 1);
    _close(saved);
    _close(file1);
    ASSERT_EQ(status, 0);
    FILE* file = fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::string text(8192, 0);
    text.resize(fread(&text[0], 1, text.size(), file));
    fclose(file);
    EXPECT_NE(text.find("vis_vrth.dll"), std::string::npos) << text;
    EXPECT_NE(text.find("WAV"), std::string::npos) << text;
    for (const char* absent : {"vis_vrth.so", ".mp4", "--capture", "FLAC"}) EXPECT_EQ(text.find(absent), std::string::npos) << absent;
}

TEST(WindowsPlayer, ScriptedKeyPressEndsTheRenderAtItsFrame)
{
    std::string folder = outputFolder("scripted");
    ASSERT_EQ(runPlayer({"render", "-o", folder + "f%05d.png", "--frames", "40", "--script", "10:key 0x20", "--quiet"}), 0);
    EXPECT_EQ(pngFramesIn(folder), 10) << "frames 0 to 9, then the module's quit message";
}

TEST(WindowsPlayer, LivePlayRunsUntilTheControlWindowsKeyPress)
{
    // The demo track lasts 30 s; a key press at frame 30 ends the run through the module's quit
    // message, taken by this thread's message loop between frames.
    ASSERT_EQ(runPlayer({"play", "--script", "30:key 0x51", "--quiet"}), 0);
    EXPECT_GE(vboardSwapCount(), 30u);
    EXPECT_LE(vboardSwapCount(), 31u);
    EXPECT_EQ(vboardDisplayOpen(), 0);
    // Without a key, the duration ends it.
    ASSERT_EQ(runPlayer({"play", "--duration", "0.2", "--quiet"}), 0);
    EXPECT_EQ(vboardSwapCount(), 12u);
}
