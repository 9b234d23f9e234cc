// The render on many threads: the file is byte for byte the same whatever cores the render
// may use (taskset) and with --threads 1 (board and encoders on the run thread), in the
// default frame (its last segments on x264's frame threads) and in a capped HD one at 30
// frames a second; the board's pictures, drawn on workers and handed on in frame order, are
// those the board draws frame by frame (a snapshot, --threads 1).
#include <gtest/gtest.h>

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
        {"board", "--duration 2", "120"},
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
            std::string command = vorthaneCommand(std::string("render --quiet ") + c.options + (taskset ? "" : " " + run) +
                                                  " -o " + shellQuoted(out));
            CommandResult result = runCommand(taskset ? run + command : command);
            ASSERT_EQ(result.exitCode, 0) << run << ": " << result.err;
            EXPECT_TRUE(readFile(out) == bytes) << c.name << " differs with " << run;
        }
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
