// The encoder's failures, each asked for in turn through VORTHANE_FAULT at the place the real
// result is checked (a full disk at every write, an encoder refusing a frame, the picture's
// scaling failing, memory running out), with the encoder's threads and with --threads 1; and a
// real full disk, a tiny tmpfs, where the machine lets the test mount one. Each render must end
// with the status of its failure and one line saying it, leave no temporary file, and leave the
// file already at the output's name as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "test_support.h"

struct EncodeFault {
    const char* fault;     // VORTHANE_FAULT's value
    int exitCode;          // 3: the output cannot be written, 7: out of memory
    const char* says;      // in the one line on stderr
    bool unthreaded;       // also with --threads 1 (a thread that fails to start needs threads)
};

static void PrintTo(const EncodeFault& c, std::ostream* out) { *out << c.fault; }

// The point's name as a test's: video.write@40 is video_write.
static std::string pointName(const char* fault)
{
    std::string name;
    for (const char* p = fault; *p && *p != '@'; p++) name += *p == '.' ? '_' : *p;
    return name;
}

class EncodeFaults : public ::testing::TestWithParam<EncodeFault> {
protected:
    std::string folder = makeScratchFolder("EncodeFaults." + pointName(GetParam().fault));
    ~EncodeFaults() override { removeTree(folder); }
};

static const char EARLIER[] = "an earlier video of the same name\n";

static bool writeEarlier(const std::string& path)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) return false;
    fputs(EARLIER, file);
    return fclose(file) == 0;
}

// What a render that failed must leave: its status, one line that names the file and says why,
// the earlier file at its name untouched and no temporary beside it (`names`: the folder's).
static void expectCleanFailure(const CommandResult& result, int exitCode, const std::string& says, const std::string& out,
                               const std::vector<std::string>& names, const std::string& outBytes, const std::string& label)
{
    EXPECT_EQ(result.exitCode, exitCode) << label << ": " << result.err;
    std::vector<std::string> lines = splitLines(result.err);
    ASSERT_EQ(lines.size(), 1u) << label << ": " << result.err;
    EXPECT_NE(lines[0].find("'" + out + "'"), std::string::npos) << label << ": " << lines[0];
    EXPECT_NE(lines[0].find(says), std::string::npos) << label << ": " << lines[0];
    EXPECT_EQ(names, std::vector<std::string>{"out.mp4"}) << label;
    EXPECT_TRUE(outBytes == EARLIER) << label << ": the earlier file was changed";
}

TEST_P(EncodeFaults, TheRenderStopsCleanlyAndKeepsTheEarlierFile)
{
    const EncodeFault& c = GetParam();
    std::string out = folder + "/out.mp4";
    std::vector<std::string> threads = {"--threads 0"};
    if (c.unthreaded) threads.push_back("--threads 1");
    for (const std::string& thread : threads) {
        ASSERT_TRUE(writeEarlier(out));
        std::string label = std::string(c.fault) + " " + thread;
        CommandResult result = runCommand(vorthaneCommand("render --quiet --overwrite --duration 2 " + thread + " -o " + shellQuoted(out)),
                                          "VORTHANE_FAULT=" + std::string(c.fault));
        expectCleanFailure(result, c.exitCode, c.says, out, listFolder(folder), readFile(out), label);
    }
}

// Counts (@N) put each failure well inside its stage: 2 s of video are 120 pictures in four
// segments (each an x264 of its own after the header's), of sound about 94 AAC frames.
INSTANTIATE_TEST_SUITE_P(
    EveryStage, EncodeFaults,
    ::testing::Values(EncodeFault{"video.header", 3, "No space left on device", true},
                      EncodeFault{"video.write@40", 3, "No space left on device", true},
                      EncodeFault{"sound.write@30", 3, "No space left on device", true},
                      EncodeFault{"video.trailer", 3, "No space left on device", true},
                      EncodeFault{"video.close", 3, "No space left on device", true},
                      EncodeFault{"video.rename", 3, "No space left on device", true},
                      EncodeFault{"picture.graph@50", 3, "the picture's scaling failed", true},
                      EncodeFault{"x264.frame@70", 3, "the video encoder refused a frame", true},
                      EncodeFault{"x264.open@3", 3, "cannot start libx264", true},
                      EncodeFault{"aac.frame@40", 3, "the audio encoder refused a frame", true},
                      EncodeFault{"aac.open@2", 3, "cannot start the AAC encoder", true},
                      EncodeFault{"video.buffer@2", 7, "out of memory", true},
                      EncodeFault{"sound.buffer@2", 7, "out of memory", true},
                      EncodeFault{"x264.packet@30", 7, "out of memory", true},
                      EncodeFault{"aac.packet@30", 7, "out of memory", true},
                      EncodeFault{"encoder.thread@3", 7, "out of memory", false}),
    [](const ::testing::TestParamInfo<EncodeFault>& point) { return pointName(point.param.fault); });

class FullDisk : public ::testing::Test {
protected:
    std::string folder = makeScratchFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    ~FullDisk() override { removeTree(folder); }
};

// A 1 MB tmpfs in a mount namespace of the render's own (unshare -m), holding the earlier file;
// 2 s of the board's video are near 3 MB. The folder's listing and the earlier file are copied
// out before the namespace, and the tmpfs with it, goes.
TEST_F(FullDisk, ARenderOntoAFullDiskStopsCleanly)
{
    std::string disk = folder + "/disk", seen = folder + "/seen", out = disk + "/out.mp4";
    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(seen.c_str(), 0755), 0);
    std::string mount = "mount -t tmpfs -o size=1m tmpfs " + shellQuoted(disk);
    CommandResult probe = runCommand("unshare -m sh -c " + shellQuoted(mount));
    if (probe.exitCode != 0) GTEST_SKIP() << "this machine does not let the test mount a tmpfs (unshare -m): " << probe.err;
    for (const char* thread : {"--threads 0", "--threads 1"}) {
        std::string script = mount + " && printf %s " + shellQuoted(EARLIER) + " > " + shellQuoted(out) + " && { " +
                             vorthaneCommand("render --quiet --overwrite --duration 2 " + std::string(thread) + " -o " + shellQuoted(out)) +
                             "; status=$?; ls -A " + shellQuoted(disk) + " > " + shellQuoted(seen + "/listing") + "; cp " +
                             shellQuoted(out) + " " + shellQuoted(seen + "/out.mp4") + "; exit $status; }";
        CommandResult result = runCommand("unshare -m sh -c " + shellQuoted(script));
        expectCleanFailure(result, 3, "': No space left on device", out, splitLines(readFile(seen + "/listing")),
                           readFile(seen + "/out.mp4"), std::string("a full disk ") + thread);
    }
}
