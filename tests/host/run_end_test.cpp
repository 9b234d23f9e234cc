// How a render ends and what it keeps, through the real `vorthane render`: a song stopped by a
// signal keeps its frames drawn as NAME.partial.EXT (a second signal keeps nothing, a later
// render replaces it, a batch does not take it for the finished video); a recording from a
// FIFO or standard input ends on a signal, --duration or --until-silence with its video whole;
// the progress of a source of unknown length; songs joined into one video with a chapter each;
// and MPD's FIFO output recorded until Ctrl-C, with MPD run by the test itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <cstdint>
#include <cstring>
#include <strings.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "host_status.h"
#include "joined_source.h"
#include "test_support.h"

extern char** environ;

class RunEnd : public ::testing::Test {
protected:
    void SetUp() override { folder = makeScratchFolder(std::string("run-end-") + ::testing::UnitTest::GetInstance()->current_test_info()->name()); }
    void TearDown() override
    {
        for (pid_t pid : started) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        removeTree(folder);
    }
    std::string path(const std::string& name) { return folder + "/" + name; }

    // `args` started as a shell starts a foreground job (startProgram), standard input from
    // `inputFd` (-1: /dev/null), stdout and stderr to `name`.out and `name`.err.
    pid_t start(const std::vector<std::string>& args, const std::string& name, int inputFd = -1)
    {
        return startProgram(args, inputFd, path(name + ".out"), path(name + ".err"));
    }
    pid_t startRender(const std::vector<std::string>& args, const std::string& name, int inputFd = -1)
    {
        std::vector<std::string> all = {vorthaneProgram(), "render"};
        all.insert(all.end(), args.begin(), args.end());
        return start(all, name, inputFd);
    }
    // A process the test ends itself (a writer), killed at the test's end if it has not.
    pid_t startShell(const std::string& command)
    {
        pid_t pid = start({"/bin/sh", "-c", command}, "shell" + std::to_string(started.size()));
        if (pid > 0) started.push_back(pid);
        return pid;
    }
    // Waits (generously) until the render `name` reports frame `frame` drawn in its progress.
    bool waitForFrame(const std::string& name, long frame)
    {
        for (int i = 0; i < 1200; i++) {
            for (const std::string& line : splitLines(readFile(path(name + ".out"))))
                if (line.rfind("progress=", 0) == 0 && atol(keyValue(line, "frame").c_str()) >= frame) return true;
            usleep(25000);
        }
        return false;
    }
    std::vector<std::string> temporaries()
    {
        std::vector<std::string> found;
        for (const std::string& name : listFolder(folder))
            if (name.find(".part") != std::string::npos && name.find(".partial.") == std::string::npos) found.push_back(name);
        return found;
    }
    std::string folder;
    std::vector<pid_t> started;
};

static void writeText(const std::string& file, const std::string& text)
{
    FILE* out = fopen(file.c_str(), "w");
    ASSERT_NE(out, nullptr) << file;
    fputs(text.c_str(), out);
    fclose(out);
}

// A stream's length: its own duration, or MKV's, which is a tag of the stream (HH:MM:SS.frac).
static double probeSeconds(const std::string& file, const std::string& stream)
{
    auto fields = probeFields(file, "-select_streams " + stream, "stream=duration:stream_tags=DURATION");
    std::string value = fields["duration"];
    if (!value.empty() && value != "N/A") return atof(value.c_str());
    int hours = 0, minutes = 0;
    double seconds = -1;
    if (sscanf(fields["TAG:DURATION"].c_str(), "%d:%d:%lf", &hours, &minutes, &seconds) != 3) return -1;
    return hours * 3600 + minutes * 60 + seconds;
}

// A video that plays: a picture and a sound stream of some length, which decode to the end
// without an error.
static void expectPlayable(const std::string& file)
{
    EXPECT_GT(probeSeconds(file, "v:0"), 0) << file;
    EXPECT_GT(probeSeconds(file, "a:0"), 0) << file;
    CommandResult decoded = runCommand("ffmpeg -nostdin -v error -i " + shellQuoted(file) + " -f null -");
    EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
    EXPECT_EQ(decoded.err, "") << file;
}

// A song long enough that no machine renders it before the test has stopped it.
static bool makeLongSong(const std::string& file)
{
    return runCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=220:duration=900 -ac 1 " + shellQuoted(file))
               .exitCode == 0;
}

TEST_F(RunEnd, AnInterruptedSongKeepsItsFramesAsAPartialFileUntilARenderReplacesIt)
{
    ASSERT_TRUE(makeLongSong(path("long.flac")));
    pid_t render = startRender({path("long.flac"), "-o", path("long.mp4")}, "first");
    ASSERT_GT(render, 0);
    ASSERT_TRUE(waitForFrame("first", 90)) << readFile(path("first.err"));
    kill(render, SIGINT);
    EXPECT_EQ(exitCodeWithin(render, 60), HOST_INTERRUPTED) << readFile(path("first.err"));
    std::string err = readFile(path("first.err")), out = readFile(path("first.out"));
    EXPECT_NE(err.find("kept in '" + path("long.partial.mp4") + "'"), std::string::npos) << err;
    EXPECT_EQ(keyValue(out, "ended"), "interrupted");
    // Not the finished video, and no temporary left.
    EXPECT_FALSE(fileExists(path("long.mp4")));
    EXPECT_TRUE(temporaries().empty()) << temporaries()[0];
    // Every frame drawn, its index written, its sound up to the same frame.
    std::string partial = path("long.partial.mp4");
    expectPlayable(partial);
    long drawn = atol(keyValue(out, "end_frame").c_str());
    EXPECT_EQ(probeFields(partial, "-select_streams v:0", "stream=nb_frames")["nb_frames"], keyValue(out, "frames_written"));
    EXPECT_EQ(keyValue(out, "frames_written"), std::to_string(drawn));
    EXPECT_NEAR(probeSeconds(partial, "v:0"), drawn / 60.0, 0.001);
    EXPECT_NEAR(probeSeconds(partial, "a:0"), drawn / 60.0, 0.025);   // within an AAC frame
    EXPECT_NE(runCommand("ffprobe -v error -show_entries format=format_name -of csv=p=0 " + shellQuoted(partial)).out.find("mp4"),
              std::string::npos);

    // A render of the same output stopped again replaces the partial file with its own.
    struct stat before{};
    ASSERT_EQ(stat(partial.c_str(), &before), 0);
    render = startRender({path("long.flac"), "-o", path("long.mp4"), "--threads", "2"}, "second");
    ASSERT_TRUE(waitForFrame("second", 30));
    kill(render, SIGTERM);
    EXPECT_EQ(exitCodeWithin(render, 60), HOST_INTERRUPTED) << readFile(path("second.err"));
    EXPECT_EQ(probeFields(partial, "-select_streams v:0", "stream=nb_frames")["nb_frames"],
              keyValue(readFile(path("second.out")), "frames_written"));
    struct stat after{};
    ASSERT_EQ(stat(partial.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "the earlier partial file was kept";

    // A render that completes replaces it with the finished video.
    CommandResult done = runCommand(vorthaneCommand("render " + shellQuoted(path("long.flac")) + " --frames 30 --quiet -o " +
                                                    shellQuoted(path("long.mp4"))));
    EXPECT_EQ(done.exitCode, 0) << done.err;
    EXPECT_TRUE(fileExists(path("long.mp4")));
    EXPECT_FALSE(fileExists(partial));
}

TEST_F(RunEnd, ASecondSignalEndsTheRenderAtOnceWithNothingKept)
{
    ASSERT_TRUE(makeLongSong(path("long.flac")));
    // An earlier partial file of the output is not this run's to remove either.
    writeText(path("long.partial.mkv"), "earlier\n");
    for (int second : {SIGINT, SIGTERM}) {
        pid_t render = startRender({path("long.flac"), "-o", path("long.mkv")}, "render");
        ASSERT_GT(render, 0);
        ASSERT_TRUE(waitForFrame("render", 60)) << readFile(path("render.err"));
        kill(render, SIGINT);
        usleep(20000);
        kill(render, second);
        EXPECT_EQ(exitCodeWithin(render, 10), HOST_INTERRUPTED) << readFile(path("render.err"));
        std::vector<std::string> left = listFolder(folder);
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"long.flac", "long.partial.mkv", "render.err", "render.out"}));
        EXPECT_EQ(readFile(path("long.partial.mkv")), "earlier\n");
    }
}

TEST_F(RunEnd, ABatchRendersASongWhoseOnlyOutputIsAPartialFile)
{
    mkdir(path("songs").c_str(), 0755);
    mkdir(path("out").c_str(), 0755);
    for (const char* name : {"a", "b"}) ASSERT_TRUE(makeSound(path("songs/") + name + ".flac", "0.3*sin(2*PI*440*t)", 44100, 0.3));
    ASSERT_EQ(runCommand(vorthaneCommand("render " + shellQuoted(path("songs/a.flac")) + " --quiet -o " + shellQuoted(path("out/a.partial.mp4"))))
                  .exitCode,
              0);
    ASSERT_EQ(runCommand(vorthaneCommand("render " + shellQuoted(path("songs/b.flac")) + " --quiet -o " + shellQuoted(path("out/b.mp4"))))
                  .exitCode,
              0);
    CommandResult batch = runCommand(vorthaneCommand("render " + shellQuoted(path("songs")) + " -o " + shellQuoted(path("out/{stem}.mp4"))));
    EXPECT_EQ(batch.exitCode, 0) << batch.err;
    EXPECT_NE(batch.out.find("songs/a.flac: rendered"), std::string::npos) << batch.out;
    EXPECT_NE(batch.out.find("songs/b.flac: skipped"), std::string::npos) << batch.out;
    EXPECT_TRUE(fileExists(path("out/a.mp4")));
    EXPECT_FALSE(fileExists(path("out/a.partial.mp4"))) << "the finished render replaces the partial one";
}

// A terminal's Ctrl-C reaches a batch's renders twice, from the terminal and passed on by the
// batch: one stop, so each render keeps its partial file, not the second stop that keeps nothing.
TEST_F(RunEnd, ABatchStoppedByCtrlCLeavesEachRenderItsPartialFile)
{
    mkdir(path("songs").c_str(), 0755);
    ASSERT_TRUE(makeLongSong(path("songs/a.flac")));
    ASSERT_EQ(link(path("songs/a.flac").c_str(), path("songs/b.flac").c_str()), 0);
    // Its own process group, as a shell's foreground job, which Ctrl-C signals whole.
    std::vector<std::string> args = {vorthaneProgram(), "render", path("songs"), "--jobs", "2", "-o", path("out/{stem}.mp4")};
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    initForegroundGroup(&attributes);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, path("batch.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t batch = -1;
    ASSERT_EQ(posix_spawn(&batch, argv[0], &actions, &attributes, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    started.push_back(batch);
    // Both renders under way (their temporaries made), then a second for frames to be drawn.
    int running = 0;
    for (int i = 0; i < 600 && running < 2; i++) {
        usleep(50000);
        running = 0;
        for (const std::string& name : listFolder(path("out"))) running += name.find(".part") != std::string::npos;
    }
    ASSERT_EQ(running, 2) << readFile(path("batch.out"));
    sleep(1);
    kill(-batch, SIGINT);
    EXPECT_EQ(exitCodeWithin(batch, 60), HOST_INTERRUPTED) << readFile(path("batch.out"));
    started.clear();
    std::vector<std::string> left = listFolder(path("out"));
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"a.partial.mp4", "b.partial.mp4"}));
    for (const std::string& name : left) expectPlayable(path("out/" + name));
    std::string said = readFile(path("batch.out"));
    EXPECT_NE(said.find("a.flac: stopped: interrupted at frame"), std::string::npos) << said;
}

// A recording: sound that arrives as it plays, from a FIFO or standard input. Each way it ends
// is its natural end: exit code 0 and the video whole under its own name.
TEST_F(RunEnd, ARecordingEndsEachWayWithItsVideoKept)
{
    // 1 s of a tone as raw 16-bit stereo, and the same followed by 3 s of silence.
    ASSERT_EQ(runCommand("(cd " + shellQuoted(folder) +
                         " && ffmpeg -nostdin -loglevel error -f lavfi -i sine=frequency=440:duration=1 -ac 2 -f s16le tone.raw"
                         " && head -c 529200 /dev/zero > quiet.raw && cat tone.raw quiet.raw > tone-quiet.raw)")
                  .exitCode,
              0);
    // A writer at the pace of playing, for as long as the test needs.
    const std::string paced = "ffmpeg -nostdin -loglevel error -re -f lavfi -i sine=frequency=330:duration=60 -ac 2 -f s16le -";
    struct Case {
        const char* what;
        std::string writer;     // into the FIFO, or into standard input with `fromStdin`
        bool fromStdin;
        std::vector<std::string> options;
        int signal;             // 0: it ends by itself
        const char* ended;
        double least, most;     // the video's length
    } cases[] = {
        {"Ctrl-C", paced, false, {}, SIGINT, "interrupted", 0.3, 30},
        {"SIGTERM, from standard input", paced, true, {}, SIGTERM, "interrupted", 0.3, 30},
        {"--duration", paced, false, {"--duration", "1.5"}, 0, "frame-limit", 1.5, 1.5},
        // The writer stays, silent: the wait for sound that does not come is the silence.
        {"--until-silence, nothing arriving", "cat tone.raw; exec sleep 60", false, {"--until-silence", "0.5"}, 0, "silence", 0.9, 1.0},
        // Silence that arrives counts in the sound's own time, however fast it arrives.
        {"--until-silence, silence arriving", "cat tone-quiet.raw; exec sleep 60", false, {"--until-silence", "1"}, 0, "silence", 1.9, 2.1},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = "rec" + std::to_string(++number), fifo = path(name + ".fifo"), movie = path(name + ".mp4");
        int input = -1;
        std::vector<std::string> args = {"--raw", "44100:16:2", c.fromStdin ? "-" : fifo};
        if (c.fromStdin) {
            int ends[2];
            ASSERT_EQ(pipe(ends), 0);
            std::string writer = "cd " + shellQuoted(folder) + " && exec >&" + std::to_string(ends[1]) + " && " + c.writer;
            startShell(writer);
            close(ends[1]);
            input = ends[0];
        } else {
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
            startShell("cd " + shellQuoted(folder) + " && exec > " + shellQuoted(fifo) + " && " + c.writer);
        }
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"-o", movie});
        pid_t render = startRender(args, name, input);
        if (input >= 0) close(input);
        ASSERT_GT(render, 0);
        if (c.signal) {
            ASSERT_TRUE(waitForFrame(name, 20)) << readFile(path(name + ".err"));
            kill(render, c.signal);
        }
        EXPECT_EQ(exitCodeWithin(render, 30), HOST_OK) << readFile(path(name + ".err"));
        std::string out = readFile(path(name + ".out"));
        EXPECT_EQ(keyValue(out, "ended"), c.ended) << out;
        expectPlayable(movie);
        double seconds = probeSeconds(movie, "v:0");
        EXPECT_GE(seconds, c.least - 0.001);
        EXPECT_LE(seconds, c.most + 0.001);
        EXPECT_EQ(keyValue(out, "frames_written"), probeFields(movie, "-select_streams v:0", "stream=nb_frames")["nb_frames"]);
        if (c.signal) {
            EXPECT_NE(readFile(path(name + ".err")).find("stopped; the"), std::string::npos);
        }
        EXPECT_TRUE(temporaries().empty());
    }
}

// A song's silence is counted in its own time, however fast the render: a gap shorter than the
// limit goes by, the first as long ends the render there.
TEST_F(RunEnd, UntilSilenceEndsASongAtItsFirstSilenceThatLong)
{
    // 1 s of a tone, 2 s of silence, 1 s of the tone.
    ASSERT_TRUE(makeSound(path("gap.flac"), "0.4*sin(2*PI*440*t)*(lt(t\\,1)+gte(t\\,3))", 44100, 4.0));
    struct Case { const char* limit; const char* ended; const char* frames; } cases[] = {
        {"1.5", "silence", "150"},     // frames 0-59 sound, 60-149 silent: 90 of them, 1.5 s
        {"2.5", "song-end", "240"},
    };
    for (const Case& c : cases) {
        CommandResult result = runCommand(vorthaneCommand("render " + shellQuoted(path("gap.flac")) + " --until-silence " + c.limit +
                                                          " -y -o " + shellQuoted(path("gap.mp4"))));
        EXPECT_EQ(result.exitCode, 0) << c.limit << ": " << result.err;
        EXPECT_EQ(keyValue(result.out, "ended"), c.ended) << c.limit;
        EXPECT_EQ(keyValue(result.out, "frames_written"), c.frames) << c.limit;
    }
}

TEST_F(RunEnd, ProgressOfASourceOfUnknownLengthCountsTimeAndFrames)
{
    ASSERT_TRUE(makeSound(path("song.wav"), "0.3*sin(2*PI*440*t)|0.3*sin(2*PI*440*t)", 44100, 1.0, "-c:a pcm_s16le"));
    ASSERT_TRUE(makeSound(path("song.raw"), "0.3*sin(2*PI*440*t)|0.3*sin(2*PI*440*t)", 44100, 1.0, "-f s16le"));
    // In a subshell: runCommand's own standard input is for the command as a whole.
    CommandResult piped = runCommand("(cat " + shellQuoted(path("song.raw")) + " | " +
                                     vorthaneCommand("render --raw 44100:16:2 - -o " + shellQuoted(path("piped.mp4"))) + ")");
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    std::vector<std::string> lines;
    for (const std::string& line : splitLines(piped.out))
        if (line.rfind("progress=", 0) == 0) lines.push_back(line);
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) {
        EXPECT_NE(line.find(" time="), std::string::npos) << line;
        EXPECT_NE(line.find(" speed="), std::string::npos) << line;
        EXPECT_EQ(line.find("frames="), std::string::npos) << "a total it does not know: " << line;
        EXPECT_EQ(line.find("left="), std::string::npos) << line;
    }
    EXPECT_EQ(lines.back(), "progress=end time=1.0 frame=60 speed=" + keyValue(lines.back(), "speed"));
    // A file's length is known: its progress still counts against it.
    CommandResult file = runCommand(vorthaneCommand("render " + shellQuoted(path("song.wav")) + " -o " + shellQuoted(path("file.mp4"))));
    ASSERT_EQ(file.exitCode, 0) << file.err;
    EXPECT_NE(file.out.find("progress=end percent=100.0 frame=60 frames=60"), std::string::npos) << file.out;
}

// Three songs given as a file, a folder and a playlist: the second without a title (its stem
// names its chapter), with a quarter second of silence of its own at its start; the third by
// another artist.
class Join : public RunEnd {
protected:
    void makeAlbum()
    {
        mkdir(path("folder").c_str(), 0755);
        std::string common = "-metadata album=Album -metadata date=2021 ";
        ASSERT_TRUE(makeSound(path("first.flac"), "0.4*sin(2*PI*220*t)|0.4*sin(2*PI*330*t)", 44100, 1.0,
                              common + "-metadata artist=Band -metadata title=First"));
        ASSERT_TRUE(makeSound(path("folder/second.flac"), "0.5*sin(2*PI*110*t)*gte(t\\,0.25)", 44100, 0.75,
                              common + "-metadata artist=Band"));
        ASSERT_TRUE(makeSound(path("third.flac"), "0.3*sin(2*PI*880*t)|0.2*sin(2*PI*660*t)", 44100, 0.5,
                              common + "-metadata artist=Guest -metadata title=Third"));
        writeText(path("list.m3u"), "third.flac\n");
        songs = shellQuoted(path("first.flac")) + " " + shellQuoted(path("folder")) + " " + shellQuoted(path("list.m3u"));
    }
    std::string songs;
};

TEST_F(Join, SongsBecomeOneVideoWithAChapterEachAndTheTagsTheyShare)
{
    ASSERT_NO_FATAL_FAILURE(makeAlbum());
    for (const char* container : {"mp4", "mkv"}) {
        SCOPED_TRACE(container);
        std::string movie = path(std::string("album.") + container);
        CommandResult result = runCommand(vorthaneCommand("render " + songs + " --join --quiet -o " + shellQuoted(movie)));
        ASSERT_EQ(result.exitCode, 0) << result.err;
        CommandResult chapters = runCommand("ffprobe -v error -show_chapters -show_entries chapter=start_time,end_time:chapter_tags=title "
                                            "-of csv=p=0 " + shellQuoted(movie));
        EXPECT_EQ(chapters.out, "0.000000,1.000000,First\n1.000000,1.750000,second\n1.750000,2.250000,Third\n");
        // MP4 names its tags in lower case, MKV in upper.
        auto tags = probeFields(movie, "", "format_tags");
        auto tag = [&](const std::string& name) {
            for (const auto& field : tags)
                if (strcasecmp(field.first.c_str(), ("TAG:" + name).c_str()) == 0) return field.second;
            return std::string();
        };
        EXPECT_EQ(tag("album"), "Album");
        EXPECT_EQ(tag("date"), "2021");
        EXPECT_EQ(tag("title"), "Album");
        EXPECT_EQ(tag("artist"), "") << "the songs' artists differ";
        EXPECT_NEAR(probeSeconds(movie, "v:0"), 2.25, 0.025);   // MKV counts its last frame in whole milliseconds
        expectPlayable(movie);
    }
}

// One run of the module from the first song's start to the last song's end: the pictures are
// those of the three songs made one file and rendered as one song, so the module's state has
// carried across every join, and no sound was added or cut.
TEST_F(Join, TheModuleRunsOnAcrossTheSongs)
{
    ASSERT_NO_FATAL_FAILURE(makeAlbum());
    ASSERT_EQ(runCommand("ffmpeg -nostdin -loglevel error -i " + shellQuoted(path("first.flac")) + " -i " + shellQuoted(path("folder/second.flac")) +
                         " -i " + shellQuoted(path("third.flac")) +
                         " -filter_complex '[1:a]pan=stereo|c0=c0|c1=c0[b];[0:a][b][2:a]concat=n=3:v=0:a=1' " +
                         shellQuoted(path("whole.flac")))
                  .exitCode,
              0);
    CommandResult joined = runCommand(vorthaneCommand("render " + songs + " --join --quiet -o " + shellQuoted(path("joined.mp4"))));
    ASSERT_EQ(joined.exitCode, 0) << joined.err;
    CommandResult whole = runCommand(vorthaneCommand("render " + shellQuoted(path("whole.flac")) + " --quiet -o " + shellQuoted(path("whole.mp4"))));
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    auto pictures = [](const std::string& movie) {
        return runCommand("(ffmpeg -nostdin -v error -i " + shellQuoted(movie) + " -map 0:v -f framemd5 - | grep -v '^#')").out;
    };
    std::string expected = pictures(path("whole.mp4"));
    EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 135);
    EXPECT_EQ(pictures(path("joined.mp4")), expected);
}

TEST_F(Join, WhatCannotBeJoinedIsRefusedBeforeAFrameIsDrawn)
{
    ASSERT_NO_FATAL_FAILURE(makeAlbum());
    writeText(path("bad.m3u"), "gone.flac\n");
    struct Case { std::string args; const char* says; int code; } cases[] = {
        {"render " + songs + " --join -o " + shellQuoted(path("{stem}.mp4")), "give -o a plain name", HOST_USAGE},
        {"render " + songs + " --loop -o " + shellQuoted(path("x.mp4")), "--loop repeats the songs of --join", HOST_USAGE},
        {"render " + songs + " --join --loop -o " + shellQuoted(path("x.mp4")), "a file, which would grow without end", HOST_USAGE},
        {"render --join -o " + shellQuoted(path("x.mp4")), "--join needs the songs", HOST_USAGE},
        {"play " + shellQuoted(path("first.flac")) + " --join", "--join is an option of render, not of play", HOST_USAGE},
        {"render " + songs + " " + shellQuoted(path("missing.flac")) + " --join -o " + shellQuoted(path("x.mp4")), "missing.flac",
         HOST_BAD_INPUT},
        {"render " + songs + " " + shellQuoted(path("bad.m3u")) + " --join -o " + shellQuoted(path("x.mp4")), "cannot join",
         HOST_BAD_INPUT},
        {"render " + songs + " --until-silence 0 -o " + shellQuoted(path("x.mp4")), "--until-silence needs", HOST_USAGE},
    };
    for (const Case& c : cases) {
        CommandResult result = runCommand(vorthaneCommand(c.args));
        EXPECT_EQ(result.exitCode, c.code) << c.args << "\n" << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << c.args << "\n" << result.err;
        EXPECT_FALSE(fileExists(path("x.mp4")));
    }
}

// --loop: after the last song the first begins again, for as long as the reader reads; the
// chapters are those of the first time through.
TEST_F(Join, ALoopBeginsAgainAfterTheLastSong)
{
    ASSERT_NO_FATAL_FAILURE(makeAlbum());
    auto readAll = [](AudioSource* source, int64_t frames, std::vector<float>* out) {
        std::vector<float> block(size_t(SOURCE_READ_FRAMES) * 2);
        while (int64_t(out->size()) < frames * 2) {
            int got = 0;
            if (source->read(source, block.data(), SOURCE_READ_FRAMES, &got) != HOST_OK || got == 0) return;
            out->insert(out->end(), block.begin(), block.begin() + got * source->channelCount);
        }
    };
    std::vector<std::string> list = {path("first.flac"), path("third.flac")};
    AudioSource once, looped;
    SongChapters chapters;
    ASSERT_EQ(joinedSourceOpen(&once, list, false, nullptr), HOST_OK);
    std::vector<float> pass;
    readAll(&once, INT64_MAX / 4, &pass);
    audioSourceClose(&once);
    ASSERT_EQ(pass.size(), size_t(1.5 * 44100) * 2);
    ASSERT_EQ(joinedSourceOpen(&looped, list, true, &chapters), HOST_OK);
    EXPECT_LT(looped.lengthEstimate, 0) << "a loop has no end";
    std::vector<float> three;
    readAll(&looped, int64_t(pass.size() / 2) * 3, &three);
    audioSourceClose(&looped);
    ASSERT_GE(three.size(), pass.size() * 3);
    for (int time = 0; time < 3; time++)
        EXPECT_TRUE(std::equal(pass.begin(), pass.end(), three.begin() + time * pass.size())) << "time " << time;
    ASSERT_EQ(chapters.songs.size(), 2u);
    EXPECT_EQ(chapters.songs[1].start, 44100);
    EXPECT_EQ(chapters.songs[1].end, 44100 + 22050);
}

// The loop end to end: the joined album (1.5 s) looped into standard output as a stream, read
// by ffmpeg for 5 s of pictures and sound: the stream went on past the album's end, and its
// render ended when its reader went away.
TEST_F(Join, ALoopedAlbumStreamsOnPastItsEnd)
{
    ASSERT_NO_FATAL_FAILURE(makeAlbum());
    std::string err = path("render.err");
    // In parentheses: the standard input runCommand gives is the pipeline's, not grep's.
    CommandResult read = runCommand("(" + vorthaneCommand("render " + shellQuoted(path("first.flac")) + " " +
                                                    shellQuoted(path("third.flac")) + " --join --loop -o - --format nut") +
                                    " 2> " + shellQuoted(err) +
                                    " | ffmpeg -nostdin -v error -i - -t 5 -f framemd5 - | grep -c '^[01],')");
    // At 60 pictures and 48 kHz AAC in 1024-sample packets: 300 and about 234 in 5 s.
    EXPECT_GE(atoi(read.out.c_str()), 500) << read.err << readFile(err);
    EXPECT_EQ(readFile(err).find("refused"), std::string::npos) << readFile(err);
}

// MPD as Debian ships it (0.23), run by the test with its own configuration, music and state in
// the scratch folder, in the foreground: it plays a short song into its FIFO output, a render
// records the FIFO until Ctrl-C, and the video kept plays. MPD keeps its FIFO open while it is
// stopped, paused or playing, and writes nothing when it is not playing: a reader never sees
// the FIFO close, so a recording of it ends by the user (or --until-silence), not by itself.
class Mpd : public RunEnd {
protected:
    void SetUp() override
    {
        RunEnd::SetUp();
        if (runCommand("command -v mpd && command -v mpc").exitCode != 0) GTEST_SKIP() << "mpd and mpc are not installed";
        mkdir(path("music").c_str(), 0755);
        // A port no one listens on now (a socket's path in the scratch folder can be longer than
        // a socket's name may be).
        port = freePort();
        ASSERT_GT(port, 0);
        ASSERT_TRUE(makeSound(path("music/tone.flac"), "0.4*sin(2*PI*440*t)|0.4*sin(2*PI*550*t)", 44100, 6.0));
        ASSERT_EQ(mkfifo(path("mpd.fifo").c_str(), 0600), 0);
        std::string config = "music_directory \"" + path("music") + "\"\n" + "db_file \"" + path("mpd.db") + "\"\n" +
                             "state_file \"" + path("mpd.state") + "\"\n" + "log_file \"" + path("mpd.log") + "\"\n" +
                             "bind_to_address \"127.0.0.1\"\n" + "port \"" + std::to_string(port) + "\"\n" +
                             "zeroconf_enabled \"no\"\n" +
                             "audio_output {\n type \"fifo\"\n name \"Vorthane\"\n path \"" + path("mpd.fifo") +
                             "\"\n format \"44100:16:2\"\n}\n";
        FILE* file = fopen(path("mpd.conf").c_str(), "w");
        ASSERT_NE(file, nullptr);
        fputs(config.c_str(), file);
        fclose(file);
        daemon = start({"/usr/bin/mpd", "--no-daemon", path("mpd.conf")}, "mpd");
        ASSERT_GT(daemon, 0);
        started.push_back(daemon);
        bool up = false;
        for (int i = 0; i < 400 && !up; i++) {
            usleep(25000);
            up = mpc("status").exitCode == 0;
        }
        ASSERT_TRUE(up) << readFile(path("mpd.log")) << readFile(path("mpd.err"));
        ASSERT_EQ(mpc("update --wait").exitCode, 0);
        ASSERT_EQ(mpc("add tone.flac").exitCode, 0) << readFile(path("mpd.log"));
    }
    CommandResult mpc(const std::string& args)
    {
        return runCommand("mpc -q " + args, "MPD_HOST=127.0.0.1 MPD_PORT=" + std::to_string(port));
    }
    static int freePort()
    {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        int port = -1;
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port = ntohs(address.sin_port);
        if (fd >= 0) close(fd);
        return port;
    }
    int port = -1;
    // Whether MPD holds the FIFO open for writing: one of its descriptors is the FIFO, opened
    // write-only or read-write (the low bits of its flags, in octal, in /proc).
    bool writesFifo()
    {
        std::string process = "/proc/" + std::to_string(daemon);
        for (const std::string& fd : listFolder(process + "/fd")) {
            char target[4096];
            ssize_t length = readlink((process + "/fd/" + fd).c_str(), target, sizeof target - 1);
            if (length <= 0 || std::string(target, size_t(length)) != path("mpd.fifo")) continue;
            std::string flags = keyValueOfInfo(readFile(process + "/fdinfo/" + fd), "flags");
            if (!flags.empty() && (strtol(flags.c_str(), nullptr, 8) & 3) != 0) return true;
        }
        return false;
    }
    static std::string keyValueOfInfo(const std::string& info, const std::string& key)
    {
        for (const std::string& line : splitLines(info))
            if (line.rfind(key + ":", 0) == 0) return line.substr(line.find_first_not_of(" \t", key.size() + 1));
        return "";
    }
    pid_t daemon = -1;
};

TEST_F(Mpd, ItsFifoIsRecordedUntilCtrlCAndTheVideoKept)
{
    EXPECT_TRUE(writesFifo()) << "stopped, MPD should hold its FIFO open";
    pid_t render = startRender({"--raw", "44100:16:2", path("mpd.fifo"), "-o", path("mpd.mp4")}, "render");
    ASSERT_GT(render, 0);
    ASSERT_EQ(mpc("play").exitCode, 0);
    ASSERT_TRUE(waitForFrame("render", 60)) << readFile(path("render.err")) << readFile(path("mpd.log"));
    // Paused and stopped, MPD keeps the FIFO: the render goes on waiting, it does not end.
    ASSERT_EQ(mpc("pause").exitCode, 0);
    EXPECT_TRUE(writesFifo());
    ASSERT_EQ(mpc("stop").exitCode, 0);
    usleep(500000);
    EXPECT_TRUE(writesFifo());
    EXPECT_EQ(waitpid(render, nullptr, WNOHANG), 0) << "the render ended by itself: " << readFile(path("render.err"));
    kill(render, SIGINT);
    EXPECT_EQ(exitCodeWithin(render, 30), HOST_OK) << readFile(path("render.err"));
    EXPECT_EQ(keyValue(readFile(path("render.out")), "ended"), "interrupted");
    expectPlayable(path("mpd.mp4"));
    EXPECT_GE(probeSeconds(path("mpd.mp4"), "v:0"), 1.0);
}
