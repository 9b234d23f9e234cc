// The render on many threads: the file is byte for byte the same whatever cores the render
// may use (taskset) and with --threads 1 (board and encoders on the run thread), in the
// default frame (its last segments on x264's frame threads) and in a capped HD one at 30
// frames a second; the board's pictures, drawn on workers and handed on in frame order, are
// those the board draws frame by frame (a snapshot, --threads 1); the sound, encoded in
// segments, decodes as cleanly across their cuts as anywhere else; segment threads that wait for
// their x264's share of the threads end on one core or two.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sched.h>
#include <sys/stat.h>

#include "test_support.h"

class RenderThreads : public ::testing::Test {
protected:
    std::string folder = makeScratchFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    ~RenderThreads() override { removeTree(folder); }
};

// taskset lists of the first 1, 2 and 4 cores this test may use (those there are).
static std::vector<std::string> coreLists()
{
    cpu_set_t cores;
    std::vector<int> allowed;
    if (sched_getaffinity(0, sizeof cores, &cores) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
            if (CPU_ISSET(cpu, &cores)) allowed.push_back(cpu);
    std::vector<std::string> lists;
    std::string list;
    for (size_t i = 0; i < allowed.size() && i < 4; i++) {
        list += (i ? "," : "") + std::to_string(allowed[i]);
        if (i == 0 || i == 1 || i == 3) lists.push_back(list);
    }
    return lists;
}

TEST_F(RenderThreads, TheFileIsTheSameOnEveryCoreCount)
{
    struct Case {
        const char* name;
        const char* options;
        const char* frames;
    } cases[] = {
        // Past two cuts of the sound's segments (every 2.048 s), the last segment short.
        {"board", "--duration 4.5", "270"},
        {"hd30", "--duration 1 --size 720p --fps 30", "30"},
    };
    for (const Case& c : cases) {
        std::string reference = folder + "/" + c.name + "-all.mp4";
        CommandResult all = runCommand(vorthaneCommand(std::string("render --quiet ") + c.options + " -o " + shellQuoted(reference)));
        ASSERT_EQ(all.exitCode, 0) << all.err;
        EXPECT_EQ(probeFields(reference, "-count_frames -select_streams v:0", "stream=nb_read_frames")["nb_read_frames"], c.frames)
            << c.name;
        std::string bytes = readFile(reference);
        std::vector<std::string> runs;
        for (const std::string& cores : coreLists()) runs.push_back("taskset -c " + cores + " ");
        runs.push_back("--threads 1");
        for (const std::string& run : runs) {
            std::string out = folder + "/" + c.name + "-other.mp4";
            bool taskset = run.rfind("taskset", 0) == 0;
            std::string command = vorthaneCommand(std::string("render --quiet -y ") + c.options + (taskset ? "" : " " + run) +
                                                  " -o " + shellQuoted(out));
            CommandResult result = runCommand(taskset ? run + command : command);
            ASSERT_EQ(result.exitCode, 0) << run << ": " << result.err;
            EXPECT_TRUE(readFile(out) == bytes) << c.name << " differs with " << run;
        }
    }
}

// Two segment threads on one or two cores, every segment but the first a closing one whose x264
// takes both threads' shares: a thread that ends a segment and takes the next must not take the
// shares before the thread already waiting with the segment before it, whose pictures fill the
// pool (the caller then waits for a slot, and nothing moves). Each run is given a minute.
TEST_F(RenderThreads, SegmentThreadsWaitingForSharesTakeThemInTheSegmentsOrder)
{
    std::string reference = folder + "/one.mp4";
    CommandResult one = runCommand(vorthaneCommand("render --quiet --duration 2 --threads 1 -o " + shellQuoted(reference)));
    ASSERT_EQ(one.exitCode, 0) << one.err;
    std::string bytes = readFile(reference);
    std::vector<std::string> lists = coreLists();
    lists.resize(std::min<size_t>(lists.size(), 2));
    for (const std::string& cores : lists)
        for (int run = 0; run < 3; run++) {
            std::string out = folder + "/two.mp4";
            CommandResult two = runCommand("timeout -s KILL 60 taskset -c " + cores + " " +
                                           vorthaneCommand("render --quiet -y --duration 2 --threads 2 -o " + shellQuoted(out)));
            ASSERT_EQ(two.exitCode, 0) << "cores " << cores << ", run " << run << " (137: it never ended): " << two.err;
            EXPECT_TRUE(readFile(out) == bytes) << "cores " << cores << ", run " << run;
        }
}

TEST_F(RenderThreads, PicturesFromTheWorkersAreTheBoardsFrameByFrame)
{
    // From half a second in: the frames before are drawn but not written, on the workers too.
    std::string parallel = folder + "/parallel", serial = folder + "/serial";
    for (const std::string& sequence : {parallel, serial}) {
        std::string threads = sequence == serial ? "1" : "0";
        ASSERT_EQ(mkdir(sequence.c_str(), 0755), 0);
        CommandResult result = runCommand(vorthaneCommand("render --quiet --start 0.5 --duration 1 --threads " + threads + " -o " +
                                                          shellQuoted(sequence + "/f%05d.png")));
        ASSERT_EQ(result.exitCode, 0) << result.err;
    }
    std::vector<std::string> names = listFolder(parallel);
    ASSERT_EQ(names.size(), 60u);
    EXPECT_EQ(names, listFolder(serial));
    for (const std::string& name : names)
        EXPECT_TRUE(readFile(parallel + "/" + name) == readFile(serial + "/" + name)) << name;
    // A snapshot reads the board's front buffer right after its frame.
    std::string snapshot = folder + "/at.png";
    CommandResult shot = runCommand(vorthaneCommand("snapshot --at 1.0 -o " + shellQuoted(snapshot)));
    ASSERT_EQ(shot.exitCode, 0) << shot.err;
    EXPECT_TRUE(readFile(snapshot) == readFile(parallel + "/f00060.png"));
}

// A file's sound as 48 kHz stereo float, interleaved, as ffmpeg decodes it.
static std::vector<float> decodedSound(const std::string& path, const std::string& scratch)
{
    CommandResult result = runCommand("ffmpeg -nostdin -v error -y -i " + shellQuoted(path) + " -vn -ac 2 -ar 48000 -f f32le " +
                                      shellQuoted(scratch));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::string bytes = readFile(scratch);
    std::vector<float> samples(bytes.size() / sizeof(float));
    memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

TEST_F(RenderThreads, TheSoundDecodesAsCleanlyAcrossTheSegmentsCutsAsElsewhere)
{
    // A tone under bursts of noise every 0.3 s: the bursts make the encoder switch to short
    // windows, the choice the encoders on either side of a cut must agree on. At 48 kHz the
    // resampler leaves the samples as they are, so the song itself is the reference.
    std::string song = folder + "/song.wav", video = folder + "/song.mp4";
    ASSERT_TRUE(makeSound(song,
                          "0.3*sin(2*PI*220*t)+0.1*(2*random(0)-1)*exp(-60*mod(t\\,0.3))|"
                          "0.3*cos(2*PI*330*t)+0.1*(2*random(1)-1)*exp(-60*mod(t+0.1\\,0.3))",
                          48000, 7.0, "-c:a pcm_f32le"));
    CommandResult result = runCommand(vorthaneCommand("render --quiet " + shellQuoted(song) + " -o " + shellQuoted(video)));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::vector<float> source = decodedSound(song, folder + "/source.f32");
    std::vector<float> decoded = decodedSound(video, folder + "/decoded.f32");
    ASSERT_GE(decoded.size(), source.size());
    // Each AAC frame's (1024 samples a channel) error against the song's level, in dB.
    const size_t frame = 1024, frames = source.size() / 2 / frame;
    double level = 0;
    for (float sample : source) level += double(sample) * sample;
    level = level / double(source.size()) * 2 * frame;
    std::vector<double> error(frames);
    for (size_t f = 0; f < frames; f++) {
        double sum = 1e-30;
        for (size_t i = f * frame * 2; i < (f + 1) * frame * 2; i++) sum += (double(decoded[i]) - source[i]) * (decoded[i] - source[i]);
        error[f] = 10 * log10(sum / level);
    }
    std::vector<double> sorted = error;
    std::sort(sorted.begin(), sorted.end());
    double median = sorted[frames / 2], high = sorted[frames * 95 / 100];
    EXPECT_LT(median, -20.0) << "the sound is not the song's";
    // The cuts lie every 96 frames; the frames on either side overlap across them.
    for (size_t cut = 96; cut + 3 < frames; cut += 96)
        for (size_t f = cut - 3; f <= cut + 2; f++)
            EXPECT_LT(error[f], high + 3.0) << "frame " << f << " by the cut at frame " << cut << " (median " << median << " dB)";
}
