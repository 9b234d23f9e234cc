// The rules every output keeps, however the run ends: an existing file is kept unless the user
// says --overwrite; one render writes a name at a time, and a temporary is removed only when no
// render holds it; an image sequence that fails keeps a gap-free run of its frames, and one that
// replaces another keeps none of the old; every end gets its summary.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host_status.h"
#include "test_support.h"

extern char** environ;

static std::vector<std::string> temporariesIn(const std::string& folder)
{
    std::vector<std::string> found;
    for (const std::string& name : listFolder(folder))
        if (name.find(".part") != std::string::npos) found.push_back(name);
    return found;
}

class OutputRules : public ::testing::Test {
protected:
    void SetUp() override { folder = makeScratchFolder(std::string("output-") + ::testing::UnitTest::GetInstance()->current_test_info()->name()); }
    void TearDown() override
    {
        if (writer > 0) {
            kill(writer, SIGKILL);
            waitpid(writer, nullptr, 0);
        }
        removeTree(folder);
    }
    // A render whose sound comes from a FIFO whose writer gives it a second of silence and then
    // pauses, so the render is mid-run, waiting, for as long as the test needs; its stdout and
    // stderr go to `name`.out and `name`.err.
    pid_t startHeldRender(const std::string& args, const std::string& name)
    {
        std::string fifo = folder + "/" + name + ".fifo";
        if (mkfifo(fifo.c_str(), 0600) != 0) return -1;
        // One process from the FIFO's opening to its close, so killing it ends the song.
        writer = startShell("exec >" + shellQuoted(fifo) + "; head -c 176400 /dev/zero; exec sleep 60");
        return startShell("exec " + vorthaneCommand("render --raw 44100:16:2 " + shellQuoted(fifo) + " " + args) + " >" +
                          shellQuoted(folder + "/" + name + ".out") + " 2>" + shellQuoted(folder + "/" + name + ".err"));
    }
    // Waits until the held render has made its temporary (so it has claimed its output).
    bool waitForTemporary(const std::string& where)
    {
        for (int i = 0; i < 400; i++) {
            if (!temporariesIn(where).empty()) return true;
            usleep(25000);
        }
        return false;
    }
    std::string folder;
    pid_t writer = -1;
};

TEST_F(OutputRules, AnExistingOutputIsKeptUnlessOverwriteIsGiven)
{
    struct Case { const char* command; const char* name; const char* file; } cases[] = {
        {"render --frames 3", "v.mp4", "v.mp4"},
        {"snapshot --at 0.1", "s.png", "s.png"},
        // Any frame of a sequence's name is the sequence, not only its first.
        {"render --frames 3", "f%05d.png", "f00007.png"},
    };
    for (const Case& c : cases) {
        std::string file = folder + "/" + c.file, output = shellQuoted(folder + "/" + c.name);
        FILE* earlier = fopen(file.c_str(), "w");
        fputs("an earlier output, the user's", earlier);
        fclose(earlier);
        CommandResult refused = runCommand(vorthaneCommand(std::string(c.command) + " --quiet -o " + output));
        EXPECT_EQ(refused.exitCode, HOST_USAGE) << c.name << ": " << refused.err;
        EXPECT_NE(refused.err.find("--overwrite"), std::string::npos) << refused.err;
        EXPECT_EQ(readFile(file), "an earlier output, the user's") << c.name;
        for (const char* overwrite : {"--overwrite", "-y"}) {
            CommandResult replaced = runCommand(vorthaneCommand(std::string(c.command) + " --quiet " + overwrite + " -o " + output));
            EXPECT_EQ(replaced.exitCode, HOST_OK) << c.name << " " << overwrite << ": " << replaced.err;
        }
        EXPECT_NE(readFile(file), "an earlier output, the user's") << c.name;
        EXPECT_TRUE(temporariesIn(folder).empty()) << c.name;
    }
}

TEST_F(OutputRules, ANameAnotherRenderIsWritingIsRefusedAndItsTemporaryKept)
{
    // A render held mid-run is writing held.mp4: a second render of that name is refused at
    // once, and the first goes on to write its file.
    std::string held = folder + "/held.mp4";
    pid_t first = startHeldRender("--quiet -o " + shellQuoted(held), "first");
    ASSERT_GT(first, 0);
    ASSERT_TRUE(waitForTemporary(folder)) << readFile(folder + "/first.err");
    CommandResult second = runCommand(vorthaneCommand("render --frames 3 --quiet -y -o " + shellQuoted(held)));
    EXPECT_EQ(second.exitCode, HOST_NO_OUTPUT) << second.err;
    EXPECT_NE(second.err.find("another render"), std::string::npos) << second.err;
    kill(writer, SIGKILL);   // the song's end: the first render completes
    EXPECT_EQ(exitCodeWithin(first, 30), HOST_OK) << readFile(folder + "/first.err");
    EXPECT_TRUE(fileExists(held));

    // A render in another pid namespace shows a process id that means nothing here; its lock on
    // the temporary is what tells it is alive. Held: the name is refused and the temporary
    // kept. Let go (that render was killed): the next render removes it.
    std::string movie = folder + "/shared.mp4", temporary = movie + ".part" + std::to_string(goneProcess());
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    CommandResult whileHeld = runCommand(vorthaneCommand("render --frames 3 --quiet -o " + shellQuoted(movie)));
    EXPECT_EQ(whileHeld.exitCode, HOST_NO_OUTPUT) << whileHeld.err;
    EXPECT_TRUE(fileExists(temporary));
    EXPECT_FALSE(fileExists(movie));
    close(fd);
    CommandResult afterwards = runCommand(vorthaneCommand("render --frames 3 --quiet -o " + shellQuoted(movie)));
    EXPECT_EQ(afterwards.exitCode, HOST_OK) << afterwards.err;
    EXPECT_FALSE(fileExists(temporary));
    EXPECT_TRUE(fileExists(movie));
}

// The frames of a sequence in `folder` named f%05d.png, as numbers, in order.
static std::vector<int> framesIn(const std::string& folder)
{
    std::vector<int> frames;
    for (const std::string& name : listFolder(folder))
        if (name.size() == 10 && name[0] == 'f' && name.compare(6, 4, ".png") == 0) frames.push_back(atoi(name.c_str() + 1));
    std::sort(frames.begin(), frames.end());
    return frames;
}

// What a failed sequence leaves: frames 0 to K-1, no gap, no temporary, and one line that says
// why and how many were kept.
static void expectGapFreeRun(const std::string& where, const CommandResult& result, const std::string& label)
{
    EXPECT_EQ(result.exitCode, HOST_NO_OUTPUT) << label << ": " << result.err;
    std::vector<int> frames = framesIn(where);
    for (size_t i = 0; i < frames.size(); i++) ASSERT_EQ(frames[i], int(i)) << label << ": a gap before frame " << frames[i];
    EXPECT_TRUE(temporariesIn(where).empty()) << label;
    std::vector<std::string> lines = splitLines(result.err);
    ASSERT_EQ(lines.size(), 1u) << label << ": " << result.err;
    EXPECT_NE(lines[0].find("No space left on device"), std::string::npos) << label << ": " << result.err;
    std::string kept = frames.empty() ? "no frame written" : "the " + std::to_string(frames.size()) + " frames before it are kept";
    EXPECT_NE(lines[0].find(kept), std::string::npos) << label << ": " << result.err;
}

TEST_F(OutputRules, AFailedImageSequenceKeepsAGapFreeRunOfFrames)
{
    // The writers work on several frames at once: a write that fails (the disk full) must not
    // leave the frames after it that other writers finished, nor skip those before it.
    for (const char* pass : {"1", "2", "17", "40"}) {
        std::string where = folder + "/fault" + pass;
        mkdir(where.c_str(), 0755);
        CommandResult result = runCommand(vorthaneCommand("render --frames 60 --quiet -o " + shellQuoted(where + "/f%05d.png")),
                                          std::string("VORTHANE_FAULT=png.write@") + pass);
        expectGapFreeRun(where, result, std::string("failing write ") + pass);
    }
    // The same on a real file system that fills up, where the machine lets the test mount one.
    std::string disk = folder + "/disk";
    mkdir(disk.c_str(), 0755);
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=2m") != 0) GTEST_SKIP() << "cannot mount a small tmpfs here: " << strerror(errno);
    CommandResult full = runCommand(vorthaneCommand("render --frames 120 --quiet -o " + shellQuoted(disk + "/f%05d.png")));
    expectGapFreeRun(disk, full, "a full tmpfs");
    umount(disk.c_str());
}

TEST_F(OutputRules, ASequenceThatReplacesAnotherKeepsNoneOfItsFrames)
{
    std::string pattern = shellQuoted(folder + "/f%05d.png");
    ASSERT_EQ(runCommand(vorthaneCommand("render --frames 30 --quiet -o " + pattern)).exitCode, 0);
    for (const char* other : {"notes.txt", "f1.png", "f00003.png.txt"}) fclose(fopen((folder + "/" + other).c_str(), "w"));
    CommandResult shorter = runCommand(vorthaneCommand("render --start 0.1 --frames 10 --quiet -y -o " + pattern));
    ASSERT_EQ(shorter.exitCode, 0) << shorter.err;
    std::vector<int> frames = framesIn(folder);
    ASSERT_EQ(frames.size(), 10u);
    EXPECT_EQ(frames.front(), 6);
    EXPECT_EQ(frames.back(), 15);
    for (const char* other : {"notes.txt", "f1.png", "f00003.png.txt"}) EXPECT_TRUE(fileExists(folder + "/" + other)) << other;
}

TEST_F(OutputRules, AnInterruptedRenderEndsWithTheSameSummary)
{
    struct Case { const char* output; const char* stats; } cases[] = {{"v.mp4", "--stats"}, {"f%05d.png", ""}};
    for (const Case& c : cases) {
        std::string name = std::string("run-") + (c.stats[0] ? "stats" : "plain");
        pid_t render = startHeldRender(std::string(c.stats) + " -o " + shellQuoted(folder + "/" + c.output), name);
        ASSERT_GT(render, 0);
        ASSERT_TRUE(waitForTemporary(folder));
        usleep(300000);   // into the second of sound the writer gave
        kill(render, SIGINT);
        // The sound comes from a FIFO: a recording, which Ctrl-C ends as it should end.
        EXPECT_EQ(exitCodeWithin(render, 30), HOST_OK) << readFile(folder + "/" + name + ".err");
        kill(writer, SIGKILL);
        waitpid(writer, nullptr, 0);
        writer = -1;
        std::string out = readFile(folder + "/" + name + ".out");
        EXPECT_EQ(keyValue(out, "ended"), "interrupted") << c.output << ": " << out;
        std::string written = keyValue(out, "frames_written");
        // What was recorded is kept: the video's frames, the sequence's files.
        std::string kept = std::string(c.output) == "v.mp4" ? probeFields(folder + "/v.mp4", "-select_streams v:0", "stream=nb_frames")["nb_frames"]
                                                            : std::to_string(framesIn(folder).size());
        EXPECT_EQ(written, kept) << out;
        EXPECT_NE(written, "0") << out;
        if (c.stats[0]) {
            EXPECT_NE(out.find("wall_seconds="), std::string::npos) << out;
        }
        EXPECT_TRUE(temporariesIn(folder).empty()) << c.output;
        unlink((folder + "/" + name + ".fifo").c_str());
    }
}

TEST_F(OutputRules, TagsLongerThanTheirFieldAreCutOnACharacter)
{
    // 300 bytes of two-byte characters: a field of 255 bytes ends inside one.
    std::string title;
    for (int i = 0; i < 150; i++) title += "\xC3\xA9";
    std::string song = folder + "/long.flac";
    ASSERT_TRUE(makeSound(song, "0.3*sin(2*PI*440*t)", 44100, 0.5, "-metadata title=" + shellQuoted(title)));
    std::string movie = folder + "/long.mp4";
    ASSERT_EQ(runCommand(vorthaneCommand("render " + shellQuoted(song) + " --quiet -o " + shellQuoted(movie))).exitCode, 0);
    std::string carried = probeFields(movie, "", "format_tags=title")["TAG:title"];
    ASSERT_FALSE(carried.empty());
    EXPECT_LE(carried.size(), 255u);
    EXPECT_EQ(title.compare(0, carried.size(), carried), 0) << "not a cut of the song's own title";
    EXPECT_EQ(carried.size() % 2, 0u) << "the title ends inside a character";
}

TEST_F(OutputRules, NoMemoryForTheOutputIsSaidSoAndLeavesNothing)
{
    struct Case { const char* fault; const char* command; const char* output; } cases[] = {
        {"alloc.output", "render --frames 3", "v.mp4"},
        {"alloc.output", "snapshot --at 0.1", "s.png"},
        {"alloc.sequence", "render --frames 3", "f%05d.png"},
    };
    for (const Case& c : cases) {
        CommandResult result = runCommand(vorthaneCommand(std::string(c.command) + " --quiet -o " + shellQuoted(folder + "/" + c.output)),
                                          std::string("VORTHANE_FAULT=") + c.fault);
        EXPECT_EQ(result.exitCode, HOST_NO_MEMORY) << c.command << ": " << result.err;
        EXPECT_NE(result.err.find("out of memory"), std::string::npos) << c.command << ": " << result.err;
        EXPECT_TRUE(listFolder(folder).empty()) << c.command << " left " << listFolder(folder).front();
    }
}
