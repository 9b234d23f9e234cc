// Every song's sound and sound from pipes: more than two channels downmixed by the standard
// matrix, songs from standard input, raw PCM from a file, standard input and a FIFO whose
// writer pauses and closes, rendered and played live.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <sys/stat.h>
#include <vector>

#include "audio_source.h"
#include "platform.h"
#include "rates.h"
#include "test_support.h"

static std::string vorthane(const std::string& args) { return shellQuoted(vorthaneProgram()) + " " + args; }

class SoundIn : public ::testing::Test {
protected:
    void SetUp() override { folder = makeScratchFolder(::testing::UnitTest::GetInstance()->current_test_info()->name()); }
    void TearDown() override { removeTree(folder); }
    std::string path(const std::string& name) { return folder + "/" + name; }
    std::string folder;
};

// `writer | vorthane args`, whole, so that the test's own redirections reach the pipeline and
// not only its last command.
static std::string pipedInto(const std::string& writer, const std::string& args, const std::string& environment = "")
{
    return "( " + writer + " | env " + environment + " " + vorthane(args) + " )";
}

// The amplitude of the whole-hertz tone `hz` in one channel over the first second.
static double toneAmplitude(const std::vector<float>& all, int channels, int channel, double hz)
{
    std::complex<double> sum = 0;
    for (int n = 0; n < WORK_RATE; n++)
        sum += double(all[size_t(n) * channels + channel]) * std::polar(1.0, -2 * M_PI * hz * n / WORK_RATE);
    return 2 * std::abs(sum) / WORK_RATE;
}

TEST_F(SoundIn, MoreThanTwoChannelsAreDownmixedByTheStandardMatrix)
{
    // 5.1: front left 1 kHz, front right 3 kHz, centre 5 kHz, LFE 60 Hz, back left 7 kHz, back
    // right 9 kHz, all at half scale.
    const char surround[] = "0.5*sin(2*PI*1000*t)|0.5*sin(2*PI*3000*t)|0.5*sin(2*PI*5000*t)|0.5*sin(2*PI*60*t)|"
                            "0.5*sin(2*PI*7000*t)|0.5*sin(2*PI*9000*t)";
    struct Case { const char* name; const char* args; int rate; } cases[] = {
        {"surround.wav", "-c:a pcm_f32le -channel_layout 5.1", 11025 * 2},
        {"surround.flac", "-channel_layout 5.1", 96000},
    };
    const double minus3dB = 0.5 * std::sqrt(0.5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(makeSound(path(c.name), surround, c.rate, 1.5, c.args));
        AudioSource source;
        ASSERT_EQ(audioDecodeOpen(&source, path(c.name).c_str()), 0);
        ASSERT_EQ(source.channelCount, 2);
        std::vector<float> all, block(4096 * 2);
        for (int got = 1; got > 0;) {
            ASSERT_EQ(source.read(&source, block.data(), 4096, &got), 0);
            all.insert(all.end(), block.begin(), block.begin() + got * 2);
        }
        audioSourceClose(&source);
        ASSERT_GE(all.size(), size_t(WORK_RATE) * 2);
        // Fronts stay on their side at full level; centre goes to both sides and each back to
        // its own side at -3 dB; the standard matrix leaves the LFE out.
        struct Tone { double hz; double left, right; } tones[] = {
            {1000, 0.5, 0}, {3000, 0, 0.5}, {5000, minus3dB, minus3dB}, {7000, minus3dB, 0}, {9000, 0, minus3dB}, {60, 0, 0},
        };
        for (const Tone& tone : tones) {
            EXPECT_NEAR(toneAmplitude(all, 2, 0, tone.hz), tone.left, 0.01) << tone.hz << " Hz, left";
            EXPECT_NEAR(toneAmplitude(all, 2, 1, tone.hz), tone.right, 0.01) << tone.hz << " Hz, right";
        }
    }
}

TEST_F(SoundIn, MusicOnlyInCentreAndLfeMovesThePictureAndIsHeardInTheVideo)
{
    std::string music = path("centre.flac"), silent = path("silent.flac");
    ASSERT_TRUE(makeSound(music, "0|0|0.5*sin(2*PI*220*t)|0.7*sin(2*PI*50*t)|0|0", 44100, 3, "-channel_layout 5.1"));
    ASSERT_TRUE(makeSound(silent, "0|0|0|0|0|0", 44100, 3, "-channel_layout 5.1"));
    for (const std::string& song : {music, silent}) {
        CommandResult shot = runCommand(vorthane("snapshot " + shellQuoted(song) + " --at 2 -o " + shellQuoted(song + ".png")));
        ASSERT_EQ(shot.exitCode, 0) << shot.err;
        EXPECT_EQ(shot.err.find("channels"), std::string::npos) << "no warning about left-out channels: " << shot.err;
    }
    EXPECT_NE(readFile(music + ".png"), readFile(silent + ".png")) << "the centre's music must move the picture";

    std::string video = path("centre.mp4");
    CommandResult render = runCommand(vorthane("render " + shellQuoted(music) + " --duration 2 -o " + shellQuoted(video)));
    ASSERT_EQ(render.exitCode, 0) << render.err;
    CommandResult streams = runCommand("ffprobe -v error -show_entries stream=codec_type,channels -of csv=p=0 " + shellQuoted(video));
    EXPECT_NE(streams.out.find("audio,2"), std::string::npos) << streams.out;
    CommandResult volume = runCommand("ffmpeg -nostdin -hide_banner -i " + shellQuoted(video) + " -af volumedetect -f null -");
    size_t at = volume.err.find("max_volume: ");
    ASSERT_NE(at, std::string::npos) << volume.err;
    EXPECT_GT(atof(volume.err.c_str() + at + 12), -12.0) << "the video's sound carries the centre: " << volume.err.substr(at, 40);
}

TEST_F(SoundIn, SongsFromStandardInput)
{
    std::string song = path("song.flac");
    ASSERT_TRUE(makeSound(song, "0.5*sin(2*PI*200*t)|0.3*sin(2*PI*330*t)", 48000, 2));
    // The video through a pipe: both streams, the song's length.
    std::string video = path("piped.mp4");
    CommandResult piped = runCommand(pipedInto("cat " + shellQuoted(song), "render - -o " + shellQuoted(video)));
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(keyValue(piped.out, "frames_written"), "120");
    EXPECT_EQ(keyValue(piped.out, "ended"), "song-end");
    CommandResult streams = runCommand("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 " + shellQuoted(video));
    EXPECT_EQ(streams.out, "video\naudio\n");
    // The same picture as from the file; and what is not audio is refused, naming its source.
    ASSERT_EQ(runCommand(vorthane("snapshot " + shellQuoted(song) + " --at 1.5 -o " + shellQuoted(path("file.png")))).exitCode, 0);
    CommandResult shot = runCommand(pipedInto("cat " + shellQuoted(song), "snapshot - --at 1.5 -o " + shellQuoted(path("stdin.png"))));
    ASSERT_EQ(shot.exitCode, 0) << shot.err;
    EXPECT_EQ(readFile(path("file.png")), readFile(path("stdin.png")));
    CommandResult text = runCommand(pipedInto("echo not a song", "render - -o " + shellQuoted(path("no.mp4"))));
    EXPECT_EQ(text.exitCode, 2);
    EXPECT_NE(text.err.find("standard input"), std::string::npos) << text.err;
}

TEST_F(SoundIn, RawPcmFromAFileOrStandardInputGivesTheSongsPictures)
{
    std::string wav = path("song.wav");
    ASSERT_TRUE(makeSound(wav, "0.5*sin(2*PI*200*t)|0.25*sin(2*PI*1200*t)", 44100, 2, "-c:a pcm_s16le"));
    ASSERT_EQ(runCommand(vorthane("snapshot " + shellQuoted(wav) + " --at 1.2 -o " + shellQuoted(path("wav.png")))).exitCode, 0);
    struct Case { const char* format; const char* ffmpegFormat; } cases[] = {
        {"44100:16:2", "s16le"}, {"44100:32:2", "s32le"}, {"44100:f:2", "f32le"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        std::string raw = path(std::string(c.ffmpegFormat) + ".raw");
        ASSERT_EQ(runCommand("ffmpeg -nostdin -v error -i " + shellQuoted(wav) + " -f " + c.ffmpegFormat + " " + shellQuoted(raw)).exitCode, 0);
        std::string shotArgs = "snapshot --raw " + std::string(c.format) + " --at 1.2 -y -o " + shellQuoted(path("raw.png"));
        for (std::string command : {vorthane(shotArgs + " " + shellQuoted(raw)), pipedInto("cat " + shellQuoted(raw), shotArgs + " -")}) {
            CommandResult shot = runCommand(command);
            ASSERT_EQ(shot.exitCode, 0) << shot.err;
            EXPECT_EQ(readFile(path("raw.png")), readFile(path("wav.png"))) << command;
        }
    }
    // Another rate and one channel: resampled; the module is given one channel (the decode tests
    // see channelCount 1 for mono songs), and the upload's sound is stereo, both sides alike.
    std::string mono = path("mono.raw");
    ASSERT_EQ(runCommand("ffmpeg -nostdin -v error -i " + shellQuoted(wav) + " -ac 1 -ar 48000 -f s16le " + shellQuoted(mono)).exitCode, 0);
    CommandResult render = runCommand(vorthane("render --raw 48000:16:1 " + shellQuoted(mono) + " -o " + shellQuoted(path("mono.mp4"))));
    ASSERT_EQ(render.exitCode, 0) << render.err;
    EXPECT_EQ(keyValue(render.out, "frames_written"), "120");
    CommandResult streams = runCommand("ffprobe -v error -select_streams a -show_entries stream=channels -of csv=p=0 " + shellQuoted(path("mono.mp4")));
    EXPECT_EQ(streams.out, "2\n");
    // A format the option cannot read is a usage error.
    for (const char* bad : {"44100:12:2", "44100:16", "500:16:2", "44100:16:0", "44100:16:2x"}) {
        CommandResult refused = runCommand(vorthane("render --raw " + std::string(bad) + " x.raw -o " + shellQuoted(path("bad.mp4"))));
        EXPECT_EQ(refused.exitCode, 1) << bad;
        EXPECT_NE(refused.err.find("RATE:BITS:CHANNELS"), std::string::npos) << refused.err;
    }
}

// A FIFO whose writer (ffmpeg at the sound's own pace, as a player writes) gives `first`,
// pauses, closes, and a second writer that gives `second`.
static std::string writersCommand(const std::string& fifo, const std::string& first, double pause, const std::string& second)
{
    auto writer = [&](const std::string& expression) {
        return "ffmpeg -nostdin -v error -re -f lavfi -i " + shellQuoted("aevalsrc=" + expression + ":s=44100:d=0.5") +
               " -f s16le -y " + shellQuoted(fifo);
    };
    return "( " + writer(first) + "; sleep " + std::to_string(pause) + "; " + writer(second) + " ) > /dev/null 2>&1 & echo $! > " +
           shellQuoted(fifo + ".writers");
}

// One writer that holds the FIFO open across a pause: `first`, the pause, then `second`.
static std::string pausingWriterCommand(const std::string& fifo, const std::string& first, double pause, const std::string& second)
{
    auto sound = [&](const std::string& expression) {
        return "ffmpeg -nostdin -v error -re -f lavfi -i " + shellQuoted("aevalsrc=" + expression + ":s=44100:d=0.5") + " -f s16le -";
    };
    return "( " + sound(first) + "; sleep " + std::to_string(pause) + "; " + sound(second) + " ) > " + shellQuoted(fifo) +
           " 2> /dev/null & echo $! > " + shellQuoted(fifo + ".writers");
}

// Lets the writers of writersCommand go, however far they got: a writer still waiting to open
// the FIFO opens it and writes into a FIFO that is then closed, one writing is cut off; no wait
// on a FIFO that nobody will write to again.
static void releaseWriters(const std::string& fifo)
{
    runCommand("while kill -0 $(cat " + shellQuoted(fifo + ".writers") + ") 2>/dev/null; do dd iflag=nonblock status=none "
               "of=/dev/null if=" + shellQuoted(fifo) + " 2>/dev/null; sleep 0.1; done");
}

// A render reads a song file ahead of its frames, on a thread of its own, but never a FIFO: a
// render that ends at its --duration while the writer pauses ends then, not once the writer
// writes again. The writer marks the end of its six-second pause: a quarter second's render
// ends well inside it, under the sanitizers on a busy machine too.
TEST_F(SoundIn, ARenderFromAFifoEndsAtItsLimitWhileTheWriterPauses)
{
    std::string fifo = path("paused.fifo"), paused = path("pause-over");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The first sound is all the render needs and a little more; a reader still waiting for the
    // FIFO when the render ends is left waiting through the pause.
    auto sound = [](double seconds) {
        return "ffmpeg -nostdin -v error -re -f lavfi -i 'aevalsrc=0.2*sin(2*PI*200*t):s=44100:d=" + std::to_string(seconds) +
               "' -f s16le -";
    };
    ASSERT_EQ(system(("( " + sound(0.3) + "; sleep 6; touch " + shellQuoted(paused) + "; " + sound(0.5) + " ) > " + shellQuoted(fifo) +
                      " 2> /dev/null & echo $! > " + shellQuoted(fifo + ".writers")).c_str()), 0);
    CommandResult render = runCommand(vorthane("render --raw 44100:16:1 " + shellQuoted(fifo) + " --duration 0.25 -o " +
                                               shellQuoted(path("fifo.mp4"))));
    bool endedInThePause = !fileExists(paused);
    releaseWriters(fifo);
    ASSERT_EQ(render.exitCode, 0) << render.err;
    EXPECT_EQ(keyValue(render.out, "frames_written"), "15");
    EXPECT_EQ(keyValue(render.out, "ended"), "frame-limit");
    EXPECT_TRUE(endedInThePause) << "the render waited for the writer";
}

TEST_F(SoundIn, RawPcmFromAFifoWhoseWriterPausesAndCloses)
{
    std::string fifo = path("mpd.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Offline: the render waits for each write across the writer's pause, and the writer's
    // close ends it, since an offline run must end: a second of sound, 60 frames. (One writer
    // holds the FIFO across its pause: with two, a render slower than the sound could still be
    // reading the first when the second opens, and take both.)
    ASSERT_EQ(system(pausingWriterCommand(fifo, "0.2*sin(2*PI*200*t)|0.2*sin(2*PI*200*t)", 0.3, "0|0").c_str()), 0);
    CommandResult render = runCommand(vorthane("render --raw 44100:16:2 " + shellQuoted(fifo) + " -o " + shellQuoted(path("fifo.mp4"))));
    ASSERT_EQ(render.exitCode, 0) << render.err;
    EXPECT_EQ(keyValue(render.out, "frames_written"), "60");
    EXPECT_EQ(keyValue(render.out, "ended"), "song-end");
    releaseWriters(fifo);

    // Live: no sound output of its own; the frames keep coming while the writer pauses and
    // after it closes (the sphere rests on silence), and the FIFO's next writer is heard: its
    // louder tone is the peak. The run lasts its --duration: 3 s of frames, more than the
    // second of sound the writers give.
    ASSERT_EQ(system(writersCommand(fifo, "0.2*sin(2*PI*200*t)|0.2*sin(2*PI*200*t)", 0.7, "0.6*sin(2*PI*200*t)|0.6*sin(2*PI*200*t)").c_str()), 0);
    CommandResult play = runCommand(vorthane("play --raw 44100:16:2 " + shellQuoted(fifo) + " --duration 3"),
                                    "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=nosuchdriver");
    ASSERT_EQ(play.exitCode, 0) << play.err;
    EXPECT_EQ(keyValue(play.out, "frames_drawn"), "180");
    EXPECT_EQ(keyValue(play.out, "ended"), "frame-limit");
    EXPECT_EQ(keyValue(play.out, "capture_device"), fifo);
    EXPECT_NEAR(atof(keyValue(play.out, "capture_peak").c_str()), 0.6, 0.01) << play.out;
    EXPECT_NE(play.err.find("as it arrives"), std::string::npos) << play.err;
    // A writer still waiting to open the FIFO (on a slow machine) is let go.
    releaseWriters(fifo);

    // Standard input ends the play when its writer closes, after the frames of its sound: a
    // second of it is 60 frames, and a writer that stalls on a busy machine (a quarter of a
    // second with nothing) adds resting frames of silence, as a live pipe should.
    std::string second = path("second.raw");
    ASSERT_EQ(runCommand("ffmpeg -nostdin -v error -f lavfi -i 'aevalsrc=0.3*sin(2*PI*200*t):s=44100:d=1' -f s16le " +
                         shellQuoted(second)).exitCode, 0);
    CommandResult piped = runCommand(pipedInto("cat " + shellQuoted(second), "play --raw 44100:16:1 -",
                                               "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=nosuchdriver"));
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(keyValue(piped.out, "ended"), "song-end");
    EXPECT_GE(atoi(keyValue(piped.out, "frames_drawn").c_str()), 60) << piped.out;
}
