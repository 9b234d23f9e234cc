// The program run as a user runs it: help and usage, bad inputs and outputs that must stay
// untouched, a short render measured with ffprobe, the same frames on every run, snapshots,
// scripted input, what the module is fed, signals, and what a terminal sees.
#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "batch_plan.h"
#include "name_template.h"
#include "options.h"
#include "test_support.h"

// Builds a shell command line: the program's path is quoted, but `args` goes in as it stands, so a
// caller must quote any path or text of its own that the shell could split. With "" the program
// runs with no arguments at all.
static std::string vorthane(const std::string& args) { return shellQuoted(vorthaneProgram()) + " " + args; }

// Gives each test a folder named after it, so tests can reuse names such as x.mp4 without meeting
// each other's files. googletest builds a new fixture object for each test and still runs TearDown
// after a failed ASSERT has left the test body, so the folder goes in that case too. Several tests
// count what is in `folder`; an extra file made here would break those counts.
class Cli : public ::testing::Test {
protected:
    void SetUp() override { folder = makeScratchFolder(::testing::UnitTest::GetInstance()->current_test_info()->name()); }
    void TearDown() override { removeTree(folder); }
    std::string folder;
};

// ffprobe's view of one stream: codec_name, nb_read_frames, duration...
static std::map<std::string, std::string> probeStream(const std::string& path, const std::string& stream)
{
    // `-count_frames` makes ffprobe decode the whole stream and fill nb_read_frames with what it
    // decoded, so a frame count checked through this is of readable frames, not of what the
    // container's header claims. `stream` is an ffprobe selector such as v:0 or a:0. The result is
    // a map, so a field that ffprobe did not report reads as "" through [] and fails the
    // comparison.
    return probeFields(path, "-count_frames -select_streams " + stream,
                       "stream=codec_name,pix_fmt,width,height,nb_read_frames,duration,sample_rate,channels");
}

TEST_F(Cli, HelpVersionAndUsageErrors)
{
    CommandResult help = runCommand(vorthane("--help"));
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("exit codes"), std::string::npos);
    CommandResult renderHelp = runCommand(vorthane("render --help"));
    EXPECT_EQ(renderHelp.exitCode, 0);
    EXPECT_NE(renderHelp.out.find("--start TIME"), std::string::npos);
    EXPECT_NE(runCommand(vorthane("help play")).out.find("--capture"), std::string::npos);
    CommandResult version = runCommand(vorthane("--version"));
    EXPECT_EQ(version.exitCode, 0);
    // Searching backwards from position 0 can match only at position 0, so this is a test that the
    // output starts with the text.
    EXPECT_EQ(version.out.rfind("vorthane ", 0), 0u);

    // Command lines that must be refused as usage errors: no command, unknown names, missing or
    // out-of-range values, a flag given a value, an empty value. In `1:75` the seconds pass 59,
    // and in the a.wav b.wav line two songs share one plain output name. A missing song gives exit
    // 2 in the next test, so the 1 expected here means that the command line was turned down
    // first.
    const char* wrong[] = {"", "dance", "help nosuch", "render", "render -o", "snapshot -o x.png", "snapshot --at 1",
                           "render --bogus -o x.mp4", "render --crf 99 -o x.mp4", "render --script \"12:jump\" -o x.mp4",
                           "render a.wav b.wav -o x.mp4", "render --preset bogus -o x.mp4", "render --start 1:75 -o x.mp4",
                           "render --start 5m -o x.mp4", "render --quiet=yes -o x.mp4", "render --output= -o x.mp4"};
    for (const char* args : wrong) {
        CommandResult result = runCommand(vorthane(args));
        EXPECT_EQ(result.exitCode, 1) << args;
        // One line exactly: a refusal that also printed a usage page, or printed nothing, would
        // fail here.
        EXPECT_EQ(splitLines(result.err).size(), 1u) << args << ": " << result.err;
    }
}

TEST_F(Cli, BadInputsAndOutputsFailWithOneLineAndWriteNothing)
{
    std::string text = folder + "/notes.txt", empty = folder + "/empty.wav", zero = folder + "/zero.wav";
    FILE* file = fopen(text.c_str(), "w");
    fputs("not a song\n", file);
    fclose(file);
    // Opening for writing and closing at once leaves a file of no bytes. It stands apart from
    // zero.wav below, which is made as a sound of zero length, and the two must give different
    // messages: "empty" and "no audio samples".
    fclose(fopen(empty.c_str(), "w"));
    ASSERT_TRUE(makeSound(zero, "0", 44100, 0.0, "-c:a pcm_s16le"));
    // A WAV whose format tag (0x1234) names no codec anyone decodes.
    std::string odd = folder + "/odd.wav";
    {
        FILE* wav = fopen(odd.c_str(), "wb");
        // The sizes written in this header count the 100 sample bytes that the loop below adds.
        // Change one and the other has to follow, or the file would be refused for its length
        // instead of its codec.
        const unsigned char header[44] = {'R', 'I', 'F', 'F', 36 + 100, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0,
                                          0, 0, 0x34, 0x12, 1, 0, 0x40, 0x1F, 0, 0, 0x40, 0x1F, 0, 0, 1, 0, 8, 0, 'd', 'a',
                                          't', 'a', 100, 0, 0, 0};
        fwrite(header, 1, sizeof header, wav);
        for (int i = 0; i < 100; i++) fputc(0x80, wav);
        fclose(wav);
    }
    // The inputs lie in `folder` and the outputs go to this subfolder, so it must be empty after
    // each case. The outputs meant to be unwritable point elsewhere, at folders that do not exist
    // or at notes.txt used as if it were a folder.
    std::string out = folder + "/out";
    mkdir(out.c_str(), 0755);
    // The exit code tells the kinds of failure apart: 1 for a request the program does not take, 2
    // for a song it cannot use, 3 for an output it cannot write, 4 for a module it cannot load.
    // Cases without a song render the demo track, so `--start 40` relies on that track being
    // shorter than 40 seconds.
    struct Case { std::string args; int exitCode; const char* says; } cases[] = {
        {"render " + shellQuoted(folder + "/missing.flac") + " -o " + shellQuoted(out + "/a.mp4"), 2, "No such file"},
        {"render " + shellQuoted(text) + " -o " + shellQuoted(out + "/a.mp4"), 2, "not an audio file"},
        {"render " + shellQuoted(empty) + " -o " + shellQuoted(out + "/a.mp4"), 2, "empty"},
        {"render " + shellQuoted(zero) + " -o " + shellQuoted(out + "/a.mp4"), 2, "no audio samples"},
        {"snapshot " + shellQuoted(text) + " --at 1 -o " + shellQuoted(out + "/a.png"), 2, "not an audio file"},
        {"render " + shellQuoted(odd) + " -o " + shellQuoted(out + "/a.mp4"), 2, "codec"},
        {"render -o " + shellQuoted(folder + "/no/such/folder/a.mp4"), 3, "cannot write"},
        {"render -o " + shellQuoted(text + "/a.mp4"), 3, "cannot write"},
        {"render --frames 3 -o " + shellQuoted(folder + "/no/such/f%05d.png"), 3, "cannot write"},
        {"snapshot --at 1 -o " + shellQuoted(folder + "/no/such/shot.png"), 3, "cannot write"},
        {"render -o " + shellQuoted(out + "/a.unknownformat"), 1, "does not write .unknownformat"},
        {"render -o " + shellQuoted(out + "/a"), 1, "video format"},
        {"render -o " + shellQuoted(out + "/a.webm"), 1, ".mp4"},
        {"render -o " + shellQuoted(out + "/a.ogg"), 1, ".mp4"},
        {"render -o " + shellQuoted(out + "/a.mp3"), 1, ".mp4"},
        {"render -o " + shellQuoted(out + "/a.wav"), 1, ".mp4"},
        {"render -o " + shellQuoted(out + "/a.gif"), 1, ".mp4"},
        {"render -o " + shellQuoted(out + "/i%05d.jpg"), 1, "PNG files"},
        {"snapshot --at 1 -o " + shellQuoted(out + "/shot.jpg"), 1, "one PNG"},
        {"snapshot --at 1 -o " + shellQuoted(out + "/shot.mp4"), 1, "one PNG"},
        {"snapshot --at 1 -o " + shellQuoted(out + "/shot"), 1, "one PNG"},
        {"render -o " + shellQuoted(out + "/a.png"), 1, "%05d"},
        {"render --start 40 -o " + shellQuoted(out + "/a.mp4"), 1, "past the end"},
        {"render --module " + shellQuoted(folder + "/none.so") + " -o " + shellQuoted(out + "/a.mp4"), 4, "module"},
        {"render --module " + shellQuoted(text) + " -o " + shellQuoted(out + "/a.mp4"), 4, "module"},
    };
    for (const Case& c : cases) {
        CommandResult result = runCommand(vorthane(c.args + " --quiet"));
        EXPECT_EQ(result.exitCode, c.exitCode) << c.args << "\n" << result.err;
        // A fatal check, unlike its neighbours: when the message is not one line, the remaining
        // cases are not run.
        ASSERT_EQ(splitLines(result.err).size(), 1u) << c.args << ": " << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << c.args << ": " << result.err;
        EXPECT_EQ(result.err.rfind("vorthane: ", 0), 0u) << result.err;
        // The text after << is evaluated only when the check fails, so front() is not called on an
        // empty list. The folder is shared by the cases, so a file left by one would be reported
        // by those after it too.
        EXPECT_TRUE(listFolder(out).empty()) << c.args << " left " << listFolder(out).front();
    }
}

TEST_F(Cli, TwoSecondRenderHasTheRightStreams)
{
    std::string movie = folder + "/two.mp4";
    CommandResult result = runCommand(vorthane("render --duration 2 -o " + shellQuoted(movie)));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // 2 seconds at 60 frames a second make 120 frames. The run ends because --duration set a
    // limit, hence "frame-limit" and not an end that came from the song or the module.
    EXPECT_EQ(keyValue(result.out, "frames_written"), "120");
    EXPECT_EQ(keyValue(result.out, "ended"), "frame-limit");
    EXPECT_EQ(keyValue(result.out, "progress"), "end");
    auto video = probeStream(movie, "v:0");
    EXPECT_EQ(video["codec_name"], "h264");
    EXPECT_EQ(video["pix_fmt"], "yuv420p");
    EXPECT_EQ(video["width"], "640");
    EXPECT_EQ(video["height"], "480");
    EXPECT_EQ(video["nb_read_frames"], "120");
    // The video must last 2 seconds to the millisecond, while the sound below gets 30 ms. AAC is
    // coded in blocks of 1024 samples, 21.3 ms at 48000 Hz, so its length need not fall exactly on
    // 2 seconds.
    EXPECT_NEAR(atof(video["duration"].c_str()), 2.0, 0.001);
    auto audio = probeStream(movie, "a:0");
    EXPECT_EQ(audio["codec_name"], "aac");
    EXPECT_EQ(audio["sample_rate"], "48000");
    EXPECT_EQ(audio["channels"], "2");
    EXPECT_NEAR(atof(audio["duration"].c_str()), 2.0, 0.03);
    EXPECT_EQ(listFolder(folder).size(), 1u);   // no temporary file left beside it
}

TEST_F(Cli, SameSongSameFramesOnEveryRun)
{
    std::string hashes[2];
    for (int run = 0; run < 2; run++) {
        std::string movie = folder + "/run" + std::to_string(run) + ".mp4";
        ASSERT_EQ(runCommand(vorthane("render --start 4 --duration 1 --quiet -o " + shellQuoted(movie))).exitCode, 0);
        // framemd5 decodes the video and prints a line with a hash for each frame, after header
        // lines that start with '#'. Comparing this text compares the decoded pictures and their
        // timing, not the bytes of the mp4.
        CommandResult frames = runCommand("ffmpeg -nostdin -v error -i " + shellQuoted(movie) + " -map 0:v -f framemd5 -");
        ASSERT_EQ(frames.exitCode, 0);
        hashes[run] = frames.out;
    }
    // The line counts come first so that a render of the wrong length shows as two small numbers
    // beside the long difference of the texts below.
    EXPECT_EQ(splitLines(hashes[0]).size(), splitLines(hashes[1]).size());
    EXPECT_EQ(hashes[0], hashes[1]);
    // And the pictures move: the 60 frames are not all one picture.
    std::map<std::string, int> distinct;
    // The hash is the last comma-separated field of a line, so cutting after the last comma leaves
    // the picture's hash without its frame number and time. Equal pictures then fall on one key.
    // More than 50 keys out of 60 frames lets a few neighbours be alike but fails a frozen
    // picture.
    for (const std::string& line : splitLines(hashes[0]))
        if (!line.empty() && line[0] != '#') distinct[line.substr(line.rfind(',') + 1)]++;
    EXPECT_GT(distinct.size(), 50u);
}

// The encoder thread gets every frame once, in order, untorn: losslessly encoded (--crf 0), the
// frames decoded from a render with the encoder thread and x264 threads are those of a render
// done on one thread; and with a fixed thread count the file is the same on every run.
TEST_F(Cli, EncoderThreadWritesTheFramesOfAOneThreadRender)
{
    std::string frames[3];
    std::string bytes[3];
    // Run 0 is the one-thread reference and runs 1 and 2 repeat the same thread count. Decoded
    // frames are compared between 0 and 1, file bytes between 1 and 2 only, since x264 may code
    // the same pictures into different bytes when its thread count changes.
    const char* threads[3] = {"1", "4", "4"};
    for (int run = 0; run < 3; run++) {
        std::string movie = folder + "/run" + std::to_string(run) + ".mp4";
        CommandResult render = runCommand(vorthane(std::string("render --start 4 --duration 1 --crf 0 --quiet --threads ") +
                                                   threads[run] + " -o " + shellQuoted(movie)));
        ASSERT_EQ(render.exitCode, 0) << render.err;
        CommandResult decoded = runCommand("ffmpeg -nostdin -v error -i " + shellQuoted(movie) + " -map 0:v -f framemd5 -");
        ASSERT_EQ(decoded.exitCode, 0);
        frames[run] = decoded.out;
        bytes[run] = readFile(movie);
    }
    EXPECT_EQ(splitLines(frames[0]).size(), splitLines(frames[1]).size());
    EXPECT_EQ(frames[0], frames[1]);
    // EXPECT_TRUE on == rather than EXPECT_EQ: a mismatch then prints the sentence here and not
    // two whole video files.
    EXPECT_TRUE(bytes[1] == bytes[2]) << "two renders with --threads 4 wrote different files";
    auto video = probeStream(folder + "/run1.mp4", "v:0");
    EXPECT_EQ(video["nb_read_frames"], "60");
}

TEST_F(Cli, SnapshotAndStartShowWhatTheFullRunShows)
{
    std::string sequence = folder + "/seq";
    mkdir(sequence.c_str(), 0755);
    // 32 frames from the start are numbered 0 to 31, so the file number is the frame's place in
    // the song: f00030.png is the picture at 30 / 60 = 0.5 seconds. The later checks lean on this
    // numbering.
    ASSERT_EQ(runCommand(vorthane("render --frames 32 --quiet -o " + shellQuoted(sequence + "/f%05d.png"))).exitCode, 0);
    ASSERT_EQ(listFolder(sequence).size(), 32u);
    std::string shot = folder + "/shot.png";
    CommandResult snapshot = runCommand(vorthane("snapshot --at 0.5 -o " + shellQuoted(shot)));
    ASSERT_EQ(snapshot.exitCode, 0) << snapshot.err;
    // The frames before it run undrawn, yet the picture is the full run's; its progress goes to
    // stderr, a pipe here, since stdout is the summary's.
    EXPECT_EQ(readFile(shot), readFile(sequence + "/f00030.png"));
    // Frame 30 is the 31st frame counted from 0, so the progress ends at frame=31 although only
    // one picture was written.
    EXPECT_NE(snapshot.err.find("progress=end percent=100.0 frame=31 "), std::string::npos) << snapshot.err;
    EXPECT_EQ(snapshot.out.find("progress="), std::string::npos) << snapshot.out;
    // Guards the comparison above: were the animation still at this moment, a snapshot taken one
    // frame off would pass as well.
    EXPECT_NE(readFile(sequence + "/f00029.png"), readFile(sequence + "/f00030.png"));

    std::string later = folder + "/later";
    mkdir(later.c_str(), 0755);
    ASSERT_EQ(runCommand(vorthane("render --start 0.25 --frames 3 --quiet -o " + shellQuoted(later + "/f%05d.png"))).exitCode, 0);
    EXPECT_EQ(listFolder(later).size(), 3u);
    // Starting at 0.25 seconds means frame 0.25 * 60 = 15, and the files are numbered from there,
    // not from 0. Each must match the full run byte for byte, so a late start has to bring the
    // module to the same state as drawing from the beginning.
    for (const char* name : {"f00015.png", "f00016.png", "f00017.png"})
        EXPECT_EQ(readFile(later + "/" + name), readFile(sequence + "/" + name)) << name;
}

TEST_F(Cli, ScriptedInputEndsTheRunWhereTheModuleSays)
{
    // A script is a list of `frame:event` entries. The expected quit_frame is the frame of the
    // event that ends the run: in the third case the move at 10 changes nothing and the key at 45
    // ends it. The releases column is 1 for the two `key` cases that quit and 0 where the script
    // gives its own down and up, a click, a close or an Alt key.
    struct Case { const char* script; const char* ended; const char* quitFrame; const char* releases; } cases[] = {
        {"120:key 0x20", "quit-message", "120", "1"},
        {"30:click", "quit-message", "30", "0"},
        {"10:move 300,200; 45:key 0x41", "quit-message", "45", "1"},
        {"20:close", "quit-message", "20", "0"},
        {"25:altkey 0x41", "frame-limit", "", "0"},      // Alt keys are system keys: not the module's
        {"15:down 0x20; 40:up 0x20", "quit-message", "15", "0"},
    };
    for (const Case& c : cases) {
        std::string movie = folder + "/scripted.mp4";
        // The limit of 150 frames lies beyond the latest event, at 120, so a run that ignores its
        // script ends with "frame-limit" and is told apart from one that quit. The cases write the
        // same movie name, hence -y.
        CommandResult result =
            runCommand(vorthane("render -y --frames 150 -o " + shellQuoted(movie) + " --script " + shellQuoted(c.script)));
        ASSERT_EQ(result.exitCode, 0) << c.script << "\n" << result.err;
        EXPECT_EQ(keyValue(result.out, "ended"), c.ended) << c.script;
        EXPECT_EQ(keyValue(result.out, "quit_frame"), c.quitFrame) << c.script;
        EXPECT_EQ(keyValue(result.out, "host_key_releases"), c.releases) << c.script;
        // An empty quitFrame marks the case that runs to its limit, which has no quit to check.
        // Otherwise the event acts before its frame is drawn: a quit at 45 leaves frames 0 to 44,
        // which is 45 pictures, so the same number serves as the frame's index, the count drawn
        // and the count in the file.
        if (std::string(c.quitFrame).size()) {
            EXPECT_EQ(keyValue(result.out, "frames_drawn"), c.quitFrame) << c.script;
            EXPECT_EQ(probeStream(movie, "v:0")["nb_read_frames"], c.quitFrame) << c.script;
        }
    }
}

TEST_F(Cli, AboutBoxGoesToStandardError)
{
    CommandResult about = runCommand(vorthane("--about"));
    EXPECT_EQ(about.exitCode, 0) << about.err;
    EXPECT_NE(about.err.find("Configuration"), std::string::npos) << about.err;
    // With the recording module in place, the value its about call hands back has to come out on
    // stdout as about_result, apart from the box's text on stderr.
    CommandResult recorded = runCommand(vorthane("--about --module " + shellQuoted(recordingModulePath())));
    EXPECT_EQ(keyValue(recorded.out, "about_result"), "7");
}

// What the recording module saw: one entry per renderEntry call.
struct SeenFrame {
    int channels;
    int peak[2], value[2], sum[2];
};

// Sorts the module's log: a line that fills all eight numbers becomes a frame, and anything else
// goes to `others` in its order, so a garbled render line turns up there and not as a half-filled
// frame. The number printed in the line is read but dropped; a frame's position in the result
// stands for it. `others` must not be null, since it is used without a check.
static std::vector<SeenFrame> readLog(const std::string& text, std::vector<std::string>* others)
{
    std::vector<SeenFrame> frames;
    for (const std::string& line : splitLines(text)) {
        SeenFrame f{};
        int index;
        if (sscanf(line.c_str(), "render %d channels=%d peak0=%d value0=%d sum0=%d peak1=%d value1=%d sum1=%d", &index,
                   &f.channels, &f.peak[0], &f.value[0], &f.sum[0], &f.peak[1], &f.value[1], &f.sum[1]) == 8)
            frames.push_back(f);
        else
            others->push_back(line);
    }
    return frames;
}

// Makes the variable assignments that go to runCommand as its environment argument: where the
// module writes its log, and its own path. It ends without a space, so a caller that adds another
// assignment must begin with one, as in " VORTHANE_TEST_QUIT_AT=50".
static std::string recordEnvironment(const std::string& log)
{
    return "VORTHANE_TEST_LOG=" + shellQuoted(log) + " VORTHANE_TEST_MODULE_PATH=" + shellQuoted(recordingModulePath());
}

// A time past the song's end is refused before the song is run (its length is in the header),
// not after every frame of it has been drawn; a time inside it is drawn.
TEST_F(Cli, ATimePastTheSongsEndIsRefusedBeforeAFrameIsDrawn)
{
    // Containers that state their length in different ways, and two sample rates, so that the
    // length in seconds has to come out right for each.
    struct Case { const char* song; const char* codec; int rate; } songs[] = {
        {"two.wav", "", 44100}, {"two.flac", "", 48000}, {"two.ogg", "-c:a libvorbis", 44100},
    };
    // The songs last 2 seconds, 120 frames. 1.98 seconds is 118.8 frames, so frame 118, still
    // inside; 2.1 is past the end. 59:00 is 3540 seconds, or 212400 frames, which would be a long
    // wait if the song were run to find its end.
    struct Time { const char* command; int exitCode; bool drawn; } times[] = {
        {"snapshot --at 1.98", 0, true}, {"snapshot --at 2.1", 1, false}, {"snapshot --at 59:00", 1, false},
        {"render --start 2.1 --frames 2", 1, false},
    };
    for (const Case& song : songs) {
        std::string path = folder + "/" + song.song;
        ASSERT_TRUE(makeSound(path, "0.4*sin(2*PI*440*t)", song.rate, 2.0, song.codec));
        for (const Time& t : times) {
            std::string log = folder + "/frames.log", out = folder + std::string("/out") + (t.command[0] == 's' ? ".png" : ".mp4");
            // The log's name is the same for each case, so what an earlier run wrote must go
            // first; otherwise a refused time would seem to have drawn frames.
            unlink(log.c_str());
            CommandResult result = runCommand(vorthane(std::string(t.command) + " " + shellQuoted(path) + " --quiet -y --module " +
                                                       shellQuoted(recordingModulePath()) + " -o " + shellQuoted(out)),
                                              recordEnvironment(log));
            EXPECT_EQ(result.exitCode, t.exitCode) << song.song << " " << t.command << ": " << result.err;
            std::vector<std::string> others;
            // The log is what proves when the refusal came: a run refused in time holds no render
            // line, while one that drew first and failed later would have the right exit code and
            // still fail here.
            EXPECT_EQ(!readLog(readFile(log), &others).empty(), t.drawn) << song.song << " " << t.command;
            if (!t.drawn) {
                EXPECT_NE(result.err.find("past the end"), std::string::npos) << result.err;
            }
        }
    }
}

TEST_F(Cli, FrameKAnalysesTheSoundAtItsOwnMoment)
{
    // Frame n's window is centred on sample 735n. A 1 kHz burst that starts at sample S is first
    // seen by the first frame whose window reaches past S.
    struct Case { int onset; int firstLit; } cases[] = {{44100, 60}, {44100 + 400, 60}, {44100 + 735, 61}, {43400, 59}};
    for (const Case& c : cases) {
        std::string song = folder + "/burst.wav", log = folder + "/burst.log";
        // `n` is the sample number, so the tone is switched on at exactly the onset. The commas
        // inside the expression are escaped because FFmpeg's filter syntax would take bare ones as
        // separators. Float samples keep the silence at exact zero, which the search for the first
        // sum above 0 needs.
        ASSERT_TRUE(makeSound(song, "if(gte(n\\," + std::to_string(c.onset) + ")\\,0.5*sin(2*PI*1000*t)\\,0)", 44100, 2.0,
                              "-c:a pcm_f32le"));
        CommandResult result = runCommand(
            vorthane("render " + shellQuoted(song) + " --quiet -y -o " + shellQuoted(folder + "/burst.mp4") + " --module " +
                     shellQuoted(recordingModulePath())),
            recordEnvironment(log));
        ASSERT_EQ(result.exitCode, 0) << result.err;
        std::vector<std::string> others;
        std::vector<SeenFrame> frames = readLog(readFile(log), &others);
        // Fatal because frame 100 is indexed below. 2 seconds at 60 frames a second give the 120.
        ASSERT_EQ(frames.size(), 120u);
        int firstLit = -1;
        for (size_t i = 0; i < frames.size() && firstLit < 0; i++)
            if (frames[i].sum[0] > 0) firstLit = int(i);
        EXPECT_EQ(firstLit, c.firstLit) << "onset " << c.onset;
        // Bins are 44100 / 1152 = 38.3 Hz wide, so 1000 Hz falls at 26.1. Frame 100 is centred on
        // sample 73500, well after each onset in the table.
        EXPECT_EQ(frames[100].peak[0], 26) << "1 kHz is bin 26";
        EXPECT_EQ(frames[100].channels, 1);
    }
}

TEST_F(Cli, ModuleSeesTheCallingOrderAndTheChannels)
{
    std::string song = folder + "/right.flac", log = folder + "/right.log";
    // Silence left, 3 kHz right, at 48 kHz.
    ASSERT_TRUE(makeSound(song, "0|0.5*sin(2*PI*3000*t)", 48000, 1.0));
    CommandResult result = runCommand(
        vorthane("render " + shellQuoted(song) + " -o " + shellQuoted(folder + "/right.mp4") + " --module " + shellQuoted(recordingModulePath())),
        recordEnvironment(log) + " VORTHANE_TEST_QUIT_AT=50");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::string> others;
    std::vector<SeenFrame> frames = readLog(readFile(log), &others);
    // Exactly two lines besides the render lines: the start and the quit. A render line that did
    // not parse would make a third, so this also checks the log's form. It is fatal because
    // front() and back() follow.
    ASSERT_EQ(others.size(), 2u);
    EXPECT_EQ(others.front(), "init owner=1 instance_is_library=1");
    EXPECT_EQ(others.back(), "quit");
    // The module posted its quit message while drawing frame 50: frame 51 is never drawn.
    EXPECT_EQ(frames.size(), 51u);
    EXPECT_EQ(keyValue(result.out, "quit_frame"), "51");
    EXPECT_EQ(keyValue(result.out, "quit_result"), "1");
    // Begins at frame 5, clear of the song's start, where frame 0's window is centred on the first
    // sample and so lies half before the song. The checks inside are fatal, so one wrong frame is
    // reported and not all 46.
    for (size_t i = 5; i < frames.size(); i++) {
        ASSERT_EQ(frames[i].channels, 2);
        // Exact zero, not merely small: any of the right channel mixed into the left would show
        // here.
        ASSERT_EQ(frames[i].sum[0], 0) << i;
        // The file is at 48000 Hz, where the same tone would fall in bin 3000 * 1152 / 48000 = 72.
        // Bin 78 shows that the module is fed sound converted to 44100 Hz.
        ASSERT_EQ(frames[i].peak[1], 78) << i;   // 3000 Hz * 1152 / 44100
        ASSERT_GE(frames[i].value[1], 220) << i;
    }
}

TEST_F(Cli, ModuleThatFailsToStartEndsTheRun)
{
    std::string log = folder + "/fail.log", movie = folder + "/fail.mp4";
    CommandResult result = runCommand(
        vorthane("render --quiet -o " + shellQuoted(movie) + " --module " + shellQuoted(recordingModulePath())),
        recordEnvironment(log) + " VORTHANE_TEST_FAIL_INIT=1");
    // The module loads but reports failure when started, which gives the same exit code 4 as a
    // module that cannot be loaded. The run must end without the movie or a temporary file for it,
    // and the log is the one file that remains.
    EXPECT_EQ(result.exitCode, 4);
    EXPECT_NE(result.err.find("failed to start"), std::string::npos) << result.err;
    EXPECT_FALSE(fileExists(movie));
    EXPECT_EQ(listFolder(folder).size(), 1u);   // the log only
}

TEST(Options, TimesAreSecondsOrAClock)
{
    // A plain number may pass 59, as 90 does, while clock fields add up: 1:02:03.5 is 3600 + 120 +
    // 3.5 = 3723.5 seconds.
    struct Case { const char* text; double seconds; } good[] = {
        {"0", 0}, {"90", 90}, {"90.5", 90.5}, {"90s", 90}, {"0:05", 5}, {"1:30", 90}, {"1:02:03.5", 3723.5}, {"0:00:00.250", 0.25},
        // FFmpeg's durations, read by libavutil where ours stop.
        {"1500ms", 1.5}, {"250000us", 0.25}, {"2.5s", 2.5}, {"0:01:30.250", 90.25},
    };
    for (const Case& c : good) {
        char option[] = "--start";
        // optionsParse takes writable char pointers, so the text is copied into a string of its
        // own. That string lives as long as `options`, which may point into it.
        std::string text = c.text;
        char* argv[] = {(char*)"vorthane", (char*)"render", option, text.data(), (char*)"-o", (char*)"x.mp4"};
        Options options;
        ASSERT_EQ(optionsParse(&options, 6, argv), 0) << c.text;
        EXPECT_DOUBLE_EQ(options.start, c.seconds) << c.text;
    }
    // Each breaks one rule: minutes or seconds of 60 and more below a higher field (1:75,
    // 1:60:00), a fraction before the last field (1.5:00), more than three fields, an empty field
    // (:30 and 1:), a negative time, a unit that is not taken or has text after it, a space
    // inside.
    for (const char* bad : {"", "-5", "abc", "1:75", "1:60:00", "1.5:00", "1:2:3:4", "5m", "5ss", ":30", "1:", "-1500ms", "5 s",
                            "1500msx"}) {
        std::string text = bad;
        char* argv[] = {(char*)"vorthane", (char*)"render", (char*)"--start", text.data(), (char*)"-o", (char*)"x.mp4"};
        Options options;
        EXPECT_EQ(optionsParse(&options, 6, argv), 1) << bad;
    }
}

// The frames a run draws, counted one way for the render and for a batch's time left: --start
// and --duration each to their nearest frame, --frames when fewer, a snapshot's --at the frame
// begun by then.
TEST(Options, FrameRangeIsTheRendersOwnRounding)
{
    // `first` is the first frame drawn, `count` how many, and `end` the frame after the last, so
    // end = first + count. In a run with no limit, both count and end are -1. With --start 0.5,
    // --frames 10 and --duration 1 the range starts at frame 30, the smaller of 10 and 60 wins,
    // and it ends at 40. The snapshot at 0.016 is 0.96 of a frame and stays on frame 0, where
    // --start would round up to 1.
    struct Case {
        std::vector<const char*> args;
        int64_t first, count, end;
    } cases[] = {
        {{"render", "-o", "x.mp4"}, 0, -1, -1},
        {{"render", "--start", "1", "--duration", "2", "-o", "x.mp4"}, 60, 120, 180},
        // 0.6 frames and 0.6 frames: a frame each, so the run ends at frame 2 (1.2 would say 1).
        {{"render", "--start", "0.01", "--duration", "0.01", "-o", "x.mp4"}, 1, 1, 2},
        {{"render", "--start", "0.5", "--frames", "10", "--duration", "1", "-o", "x.mp4"}, 30, 10, 40},
        {{"render", "--frames", "100", "--duration", "1", "-o", "x.mp4"}, 0, 60, 60},
        {{"render", "--start", "2", "--frames", "5", "-o", "x.mp4"}, 120, 5, 125},
        // 2.05 * 60 is 122.99999999999999 in binary: still frame 123.
        {{"snapshot", "--at", "2.05", "-o", "x.png"}, 123, 1, 124},
        {{"snapshot", "--at", "0.016", "-o", "x.png"}, 0, 1, 1},
        {{"play", "--duration", "0.5"}, 0, 30, 30},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words{"vorthane"};
        for (const char* arg : c.args) words.push_back(arg);
        std::vector<char*> argv;
        // The pointers are taken in a second loop, after `words` has its final size. Growing the
        // vector moves its strings, and a short string keeps its text inside itself, so pointers
        // taken while it grew could be left dangling.
        for (std::string& word : words) argv.push_back(word.data());
        Options options;
        ASSERT_EQ(optionsParse(&options, int(argv.size()), argv.data()), 0) << words[1] << " " << words[2];
        FrameRange range = optionsFrameRange(&options);
        EXPECT_EQ(range.first, c.first) << words[1] << " " << words[2];
        EXPECT_EQ(range.count, c.count) << words[1] << " " << words[2];
        EXPECT_EQ(range.end, c.end) << words[1] << " " << words[2];
    }
}

TEST_F(Cli, OptionsTakeAttachedValuesAndEndAtTheDoubleDash)
{
    // A song whose name starts with a dash is reachable after "--".
    std::string song = folder + "/-dash.wav";
    ASSERT_TRUE(makeSound(song, "0.5*sin(2*PI*110*t)", 44100, 2.0));
    std::string movie = folder + "/x.mp4";
    // Runs from inside the folder so that the song can be named as a bare `-dash.wav`; given as a
    // full path it would not start with a dash and would prove nothing about `--`.
    CommandResult result = runCommand("cd " + shellQuoted(folder) + " && " +
                                      vorthane("render --frames=3 --start=0:01 --output=" + shellQuoted(movie) + " -- -dash.wav"));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(keyValue(result.out, "frames_written"), "3");
    // --start=0:01 is frame 60, and 3 frames from there end at 63. This shows that both attached
    // values were read, not just the frame count.
    EXPECT_EQ(keyValue(result.out, "end_frame"), "63");
    EXPECT_TRUE(fileExists(movie));
}

static std::string fileBytes(const std::string& path) { return readFile(path); }

TEST_F(Cli, OutputsThatWouldHarmAFileAreRefusedAndTheFileKept)
{
    // A picture under names whose format the player does not write, and a song given as its own
    // output however the name is spelled: refused with exit 1, every byte where it was.
    std::string in = folder + "/in";
    mkdir(in.c_str(), 0755);
    // The song carries an .mp4 name, which the program does accept for output. The refusal can
    // then only come from its being the song, not from its format.
    std::string song = in + "/same.mp4";
    ASSERT_EQ(runCommand("ffmpeg -nostdin -v error -f lavfi -i 'sine=f=220:d=1' -c:a aac " + shellQuoted(song)).exitCode, 0);
    std::string precious = folder + "/precious";
    ASSERT_EQ(runCommand("ffmpeg -nostdin -v error -f lavfi -i 'testsrc=s=32x32:d=1' -frames:v 1 " + shellQuoted(precious + ".png")).exitCode, 0);
    std::string picture = fileBytes(precious + ".png");
    // Two rules are tested. The first five names have an ending the command does not write, and in
    // the messages that quote it, it appears as the user spelled it, .TIFF included. The last two
    // name the song itself, once by a roundabout path, so comparing the two paths as text would
    // not be enough to refuse it.
    struct Case { std::string args; std::string file; const char* says; } cases[] = {
        {"render -o " + shellQuoted(precious + ".jpg"), precious + ".jpg", "does not write .jpg"},
        {"render -o " + shellQuoted(precious + ".jpeg"), precious + ".jpeg", "does not write .jpeg"},
        {"render -o " + shellQuoted(precious + ".bmp"), precious + ".bmp", "does not write .bmp"},
        {"render -o " + shellQuoted(precious + ".TIFF"), precious + ".TIFF", "does not write .TIFF"},
        {"snapshot --at 0.5 -o " + shellQuoted(precious + ".jpg"), precious + ".jpg", "one PNG"},
        {"render " + shellQuoted(song) + " -o " + shellQuoted(song), song, "is the song"},
        {"render " + shellQuoted(song) + " -o " + shellQuoted(folder + "/./in/../in/same.mp4"), song, "is the song"},
    };
    std::string songBytes = fileBytes(song);
    for (const Case& c : cases) {
        std::string before = c.file == song ? songBytes : picture;
        // A real picture is put under the name to be refused, so there are bytes to lose. The song
        // is left out of this, since copying over it would destroy the very input under test.
        if (c.file != song) {
            ASSERT_EQ(runCommand("cp " + shellQuoted(precious + ".png") + " " + shellQuoted(c.file)).exitCode, 0);
        }
        CommandResult result = runCommand(vorthane(c.args + " --quiet"));
        EXPECT_EQ(result.exitCode, 1) << c.args << "\n" << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << c.args << ": " << result.err;
        EXPECT_EQ(fileBytes(c.file), before) << c.args;
    }
    // A refusal must come before a temporary output is begun, so no name with .part in it may be
    // left beside the files.
    for (const std::string& name : listFolder(folder)) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
}

TEST_F(Cli, SignalsAndAClosedPipeLeaveNoTemporaries)
{
    // SIGTERM (as Ctrl-C's SIGINT) and a closed terminal's SIGHUP stop the run at the next
    // frame, the temporary file gone. The render's sound comes from a FIFO whose writer pauses
    // after a second of it, so the signal lands mid-run however fast the machine renders (the
    // demo track takes less than the second a test can wait); a FIFO's sound is a recording,
    // which the signal ends as it should end: with 0, the video kept under its name.
    for (const char* signalName : {"TERM", "HUP"}) {
        std::string movie = folder + "/stopped.mp4", fifo = folder + "/sound.fifo";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // 44100 samples * 2 channels * 2 bytes = 176400 bytes, one second of sound. The sleep then
        // holds the FIFO open, so the render sees a pause and not the end. Opening a FIFO waits
        // for the other side, so reader and writer both run in the background. `exec` lets sleep
        // take over the writer's own process, which `kill $writer` then ends. `wait $pid` gives
        // the render's exit code for the rc line.
        CommandResult result = runCommand(
            "sh -c " + shellQuoted(vorthane("render --quiet --raw 44100:16:2 " + shellQuoted(fifo) + " -o " + shellQuoted(movie)) +
                                   " & pid=$!; (head -c 176400 /dev/zero; exec sleep 30) > " + shellQuoted(fifo) +
                                   " 2>/dev/null & writer=$!; sleep 1; kill -" + signalName +
                                   " $pid; wait $pid; echo rc=$?; kill $writer"));
        EXPECT_EQ(keyValue(result.out, "rc"), "0") << signalName << ": " << result.err;
        EXPECT_NE(result.err.find("stopped; the"), std::string::npos) << result.err;
        // The FIFO goes before the folder is listed, so the movie must be the only name left. Both
        // are gone before the second signal's turn, because mkfifo fails on a name that exists.
        unlink(fifo.c_str());
        EXPECT_EQ(listFolder(folder), std::vector<std::string>{"stopped.mp4"}) << signalName;
        unlink(movie.c_str());
    }
    // A reader that goes away (| head -1) does not kill the render: it completes.
    std::string piped = folder + "/piped.mp4";
    // PIPESTATUS belongs to bash, hence bash here and sh elsewhere. $? after a pipe would be the
    // status of head; element 0 is the render's own. A process that let the closed pipe's SIGPIPE
    // end it would show 141 there.
    CommandResult result = runCommand("bash -c " + shellQuoted(vorthane("render --frames 120 -o " + shellQuoted(piped)) +
                                                               " | head -1 > /dev/null; echo rc=${PIPESTATUS[0]}"));
    EXPECT_EQ(keyValue(result.out, "rc"), "0") << result.err;
    EXPECT_TRUE(fileExists(piped));
    // A temporary of this name that no process holds is a killed render's, whatever its process
    // id (that id may be a live process here, or name one in another pid namespace): the next
    // render of the name removes it. Temporaries of other names are left alone.
    std::string movie = folder + "/again.mp4";
    std::string stale = movie + ".part" + std::to_string(goneProcess());
    // The id of this test, which is alive but does not hold the file. A cleanup that only asked
    // whether the process in the name exists would leave this one behind.
    std::string reused = movie + ".part" + std::to_string(getpid());
    std::string other = folder + "/other.mp4.part" + std::to_string(goneProcess());
    for (const std::string& name : {stale, reused, other}) fclose(fopen(name.c_str(), "w"));
    ASSERT_EQ(runCommand(vorthane("render --quiet --frames 2 -o " + shellQuoted(movie))).exitCode, 0);
    EXPECT_FALSE(fileExists(stale));
    EXPECT_FALSE(fileExists(reused));
    EXPECT_TRUE(fileExists(other));
    EXPECT_TRUE(fileExists(movie));
}

TEST_F(Cli, StoppedImageSequenceSaysWhatItKept)
{
    std::string frames = folder + "/frames";
    mkdir(frames.c_str(), 0755);
    CommandResult result = runCommand("sh -c " + shellQuoted(vorthane("render --quiet -o " + shellQuoted(frames + "/f%05d.png")) +
                                                             " & pid=$!; sleep 1.5; kill -TERM $pid; wait $pid; echo rc=$?"));
    // A shell reports a process killed by SIGTERM as 128 + 15 = 143, so 130 shows that the program
    // caught the signal and ended by itself. It is not the 0 of a stopped recording: this song had
    // more to give.
    EXPECT_EQ(keyValue(result.out, "rc"), "130") << result.err;
    // How many frames get drawn in 1.5 seconds depends on the machine, so the files are counted
    // and the message must name that same number. A picture half written at the signal must be
    // neither counted nor left as a .part file.
    size_t kept = listFolder(frames).size();
    ASSERT_GT(kept, 0u) << result.err;
    EXPECT_NE(result.err.find("the " + std::to_string(kept) + " frames written (from frame 0) are kept"), std::string::npos)
        << kept << ": " << result.err;
    for (const std::string& name : listFolder(frames)) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
}

TEST_F(Cli, ATerminalGetsASentenceAndScriptsGetKeyValues)
{
    // `script` gives the program a terminal for stdout and stderr.
    if (runCommand("command -v script").exitCode != 0) GTEST_SKIP() << "script (util-linux) is not installed";
    std::string movie = folder + "/tty.mp4";
    // With -e, `script` passes on the exit code of the command given to -c, which the check below
    // needs; -q drops its own start and end lines, and its copy of the session goes to /dev/null.
    // The terminal carries stdout and stderr together, so both arrive in onTerminal.out.
    CommandResult onTerminal = runCommand("script -qec " + shellQuoted(vorthane("render --frames 30 -o " + shellQuoted(movie))) +
                                          " /dev/null");
    ASSERT_EQ(onTerminal.exitCode, 0) << onTerminal.out;
    // 30 frames are half a second at 60 a second. The text searched for stops before the file's
    // name.
    EXPECT_NE(onTerminal.out.find("vorthane: rendered 0.5 s of the demo track (30 frames to "), std::string::npos) << onTerminal.out;
    EXPECT_EQ(onTerminal.out.find("quit_result="), std::string::npos) << onTerminal.out;
    // --stats brings the key=value lines back even on a terminal. The movie of the first run is
    // still there, hence -y.
    CommandResult stats = runCommand("script -qec " + shellQuoted(vorthane("render --stats -y --frames 30 -o " + shellQuoted(movie))) +
                                     " /dev/null");
    EXPECT_NE(stats.out.find("stage_module_seconds="), std::string::npos) << stats.out;
    EXPECT_NE(stats.out.find("ended=frame-limit"), std::string::npos) << stats.out;
}

TEST_F(Cli, SongsCutShortAreWarnedAboutAndWholeOnesAreNot)
{
    // `says` is the warning expected of a cut song, null for a whole one. Ogg files are told by
    // "ended early", the MP3 by a more careful wording. The last two guard against false alarms: a
    // whole Ogg file and a song of six channels must pass without a word.
    struct Case { const char* name; const char* codec; int channels; bool cut; const char* says; } cases[] = {
        {"cut.mp3", "-c:a libmp3lame", 2, true, "may be cut short or damaged"},
        {"cut.ogg", "-c:a libvorbis", 2, true, "ended early"},
        {"cut.opus", "-c:a libopus", 2, true, "ended early"},
        {"whole.ogg", "-c:a libvorbis", 2, false, nullptr},
        {"surround.flac", "", 6, false, nullptr},
    };
    for (const Case& c : cases) {
        std::string song = folder + "/" + c.name;
        std::string channels = c.channels == 6 ? "0.5*sin(2*PI*110*t)|0|0|0|0|0" : "0.5*sin(2*PI*110*t)|0.5*sin(2*PI*110*t)";
        ASSERT_TRUE(makeSound(song, channels, 48000, 6.0, c.codec));
        if (c.cut) {
            // Cutting the finished file in half leaves its beginning valid, so the song opens and
            // plays and the damage shows only in what is missing at the end.
            ASSERT_EQ(truncate(song.c_str(), off_t(fileBytes(song).size() / 2)), 0);
        }
        CommandResult result = runCommand(vorthane("render " + shellQuoted(song) + " --quiet -y -o " + shellQuoted(folder + "/x.mp4")));
        // A cut song is still rendered with exit 0: the shortage is a warning, and --quiet does
        // not silence it.
        EXPECT_EQ(result.exitCode, 0) << c.name << ": " << result.err;
        if (c.says) {
            EXPECT_NE(result.err.find(c.says), std::string::npos) << c.name << ": " << result.err;
        } else {
            EXPECT_EQ(result.err, "") << c.name;
        }
    }
}

// Each option belongs to its commands: given to another, it is refused before anything runs,
// with one line that names the command it belongs to.
TEST_F(Cli, AnOptionOfAnotherCommandIsRefusedNamingItsCommand)
{
    std::string out = shellQuoted(folder + "/x.mp4"), shot = shellQuoted(folder + "/x.png");
    // The message has to name the option alone, so --fill=navy is reported as --fill, and to list
    // both commands where two take it, as for -o. Without a command there is nothing to compare
    // with, and the user is told to give one first. An option that no command has gets a message
    // of its own.
    struct Case { std::string args; const char* says; } cases[] = {
        {"render --offset 500 -o " + out, "--offset is an option of play, not of render"},
        {"render --list-devices -o " + out, "--list-devices is an option of play, not of render"},
        {"snapshot --jobs 3 --at 1 -o " + shot, "--jobs is an option of render, not of snapshot"},
        {"snapshot --size 1080p --at 1 -o " + shot, "--size is an option of render, not of snapshot"},
        {"snapshot --start 1 --at 1 -o " + shot, "--start is an option of render, not of snapshot"},
        {"play --start 5", "--start is an option of render, not of play"},
        {"play -o " + out, "-o is an option of render and snapshot, not of play"},
        {"play --fill=navy", "--fill is an option of render, not of play"},
        {"--size 1080p", "--size is an option of render: give the command first"},
        {"render --frobnicate -o " + out, "unknown option '--frobnicate'"},
    };
    for (const Case& c : cases) {
        CommandResult result = runCommand(vorthane(c.args));
        EXPECT_EQ(result.exitCode, 1) << c.args;
        ASSERT_EQ(splitLines(result.err).size(), 1u) << c.args << ": " << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << c.args << ": " << result.err;
        EXPECT_TRUE(listFolder(folder).empty()) << c.args;
    }
}

// Counts the bytes that are not UTF-8 continuation bytes, which have the bits 10 at the top: "é"
// is C3 A9 and counts once. Counting bytes instead would call a line with dashes or accents too
// long while it still fits.
static size_t columns(const std::string& line)
{
    size_t count = 0;
    for (unsigned char c : line) count += (c & 0xC0) != 0x80;   // UTF-8: a column per character
    return count;
}

// Every page of help fits an 80-column terminal; the program's own page is the short one.
TEST_F(Cli, HelpFitsEightyColumnsAndTheFirstPageIsShort)
{
    std::map<std::string, std::vector<std::string>> pages;
    for (const char* topic : {"--help", "help render", "help snapshot", "help play", "help config", "render --help"}) {
        CommandResult result = runCommand(vorthane(topic));
        ASSERT_EQ(result.exitCode, 0) << topic;
        pages[topic] = splitLines(result.out);
        for (const std::string& line : pages[topic]) EXPECT_LE(columns(line), 80u) << topic << ": " << line;
    }
    // The two ways to ask for a command's help must print the same page, line for line.
    EXPECT_EQ(pages["render --help"], pages["help render"]);
    EXPECT_LT(pages["--help"].size() * 2, pages["help render"].size());
    std::string general;
    // Lines are joined again so that one search can include the line break: a command counts as
    // listed only where a line starts with two spaces and its name, not where the name occurs
    // inside a sentence.
    for (const std::string& line : pages["--help"]) general += line + "\n";
    for (const char* command : {"render", "snapshot", "play", "config", "help"})
        EXPECT_NE(general.find("\n  " + std::string(command) + " "), std::string::npos) << command;
    EXPECT_EQ(general.find("--overlay-place"), std::string::npos) << "the short page lists every option";
}

// The options of `words`, for their numbers: the texts they point to are gone on return.
static Options parsed(std::vector<std::string> words, int expected = 0)
{
    words.insert(words.begin(), "vorthane");
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    Options options;
    std::string err = stderrDuring([&] { EXPECT_EQ(optionsParse(&options, int(argv.size()), argv.data()), expected) << words[2]; });
    if (expected == 0) {
        EXPECT_EQ(err, "") << words[2];
    }
    return options;
}

// Sizes and colours as FFmpeg names them, beside our own names; the size still has to be one
// the encoder takes, and a colour the same on every run.
TEST(Options, SizesAndColoursTakeFfmpegsNames)
{
    struct Size { const char* text; int width, height; } sizes[] = {
        {"1080p", 1920, 1080}, {"hd1080", 1920, 1080}, {"hd720", 1280, 720}, {"vga", 640, 480}, {"1280x720", 1280, 720},
    };
    for (const Size& size : sizes) {
        Options options = parsed({"render", "--size", size.text, "-o", "x.mp4"});
        EXPECT_EQ(options.video.width, size.width) << size.text;
        EXPECT_EQ(options.video.height, size.height) << size.text;
    }
    struct Colour { const char* text; uint32_t rgb; } colours[] = {
        {"black", 0x000000}, {"#FF8800", 0xFF8800}, {"navy", 0x000080}, {"Teal", 0x008080}, {"0x102030", 0x102030},
    };
    for (const Colour& colour : colours) {
        Options options = parsed({"render", "--fill", colour.text, "-o", "x.mp4"});
        EXPECT_EQ(options.video.fill, FILL_COLOR) << colour.text;
        EXPECT_EQ(options.video.fillColor, colour.rgb) << colour.text;
    }
    // "blur" is a way of filling and not a colour, so it must be recognised before the word is
    // looked up among colour names.
    EXPECT_EQ(parsed({"render", "--fill", "blur", "-o", "x.mp4"}).video.fill, FILL_BLUR);
    // An odd side, a side too small, an unknown name, and a colour that differs on every run.
    for (const char* bad : {"1281x720", "sqcif2", "32x32", "hd1080x"}) parsed({"render", "--size", bad, "-o", "x.mp4"}, 1);
    for (const char* bad : {"random", "nosuchcolour", "#12345"}) parsed({"render", "--fill", bad, "-o", "x.mp4"}, 1);
}

// Output names and the overlay are one engine: the same fields, the same stand-ins for a missing
// tag, the same braces, the same refusals. Only a file name's values are made safe as names.
TEST(NameTemplate, OutputsAndOverlayFillAlike)
{
    // `tagged` has each tag filled and `bare` only a stem, the file's name without folder and
    // extension, so bare's {title} falls back to "untitled" and its other tags to the Unknown
    // texts.
    SongTags tagged{}, bare{};
    songTagsCopy(tagged.title, sizeof tagged.title, "Night/Drive");
    songTagsCopy(tagged.artist, sizeof tagged.artist, "The Testers");
    songTagsCopy(tagged.album, sizeof tagged.album, "Probes");
    songTagsCopy(tagged.date, sizeof tagged.date, "2021");
    songTagsSetStem(&tagged, "music/07 night.flac");
    songTagsSetStem(&bare, "music/untitled.ogg");
    // `text` is the overlay's result and `name` the file name's; they differ where a value holds a
    // slash, which becomes '_' so that a title cannot create a folder. {n} is padded to the digits
    // of the count: 7 of 12 gives 07, 1 of 1 stays 1. In the last pattern {{ gives a brace,
    // {title} its value, }} a brace, and so on to "{untitled} }{".
    struct Case { const char* pattern; const SongTags* tags; int number, count; const char* text; const char* name; } cases[] = {
        {"{artist} - {title} ({date})", &tagged, 1, 1, "The Testers - Night/Drive (2021)", "The Testers - Night_Drive (2021)"},
        {"{n}. {album} {stem}", &tagged, 7, 12, "07. Probes 07 night", "07. Probes 07 night"},
        {"{artist} - {title} ({date})", &bare, 1, 1, "Unknown Artist - untitled (Unknown Date)",
         "Unknown Artist - untitled (Unknown Date)"},
        {"{album}", &bare, 3, 3, "Unknown Album", "Unknown Album"},
        {"{{{title}}} }}{{", &bare, 1, 1, "{untitled} }{", "{untitled} }{"},
    };
    for (const Case& c : cases) {
        std::string problem;
        EXPECT_TRUE(nameTemplateCheck(c.pattern, &problem)) << c.pattern << ": " << problem;
        TemplateSong song{c.tags, c.number, c.count};
        EXPECT_EQ(nameTemplateFill(c.pattern, &song, nullptr), c.text) << c.pattern;
        EXPECT_EQ(nameTemplateFill(c.pattern, &song, fileNameSafe), c.name) << c.pattern;
    }
    // What a batch hands each song's render for its overlay: {n} filled, the rest still fields,
    // braces still braces.
    EXPECT_EQ(nameTemplateFillNumber("{n}/{count} {title} {{n}}", 4, 10), "04/{count} {title} {{n}}");
    TemplateSong one{&bare, 1, 1};
    // Shows why the first pass must leave doubled braces alone. It gives "04 {title} {{n}}", and
    // the second pass turns {{n}} into the literal {n}. Had the first pass already reduced it to
    // {n}, the second would take it for a field and put a number there.
    EXPECT_EQ(nameTemplateFill(nameTemplateFillNumber("{n} {title} {{n}}", 4, 10).c_str(), &one, nullptr), "04 untitled {n}");

    struct Refused { const char* pattern; const char* says; } refused[] = {
        {"v/{year}.mp4", "names {year}"}, {"v/{}.mp4", "names {}"}, {"v/{title.mp4", "'{' open"}, {"v/a}b.mp4", "'}' without"},
    };
    for (const Refused& r : refused) {
        std::string problem;
        EXPECT_FALSE(nameTemplateCheck(r.pattern, &problem)) << r.pattern;
        EXPECT_NE(problem.find(r.says), std::string::npos) << r.pattern << ": " << problem;
        // A broken pattern must still count as having fields. Otherwise it would skip the check
        // and a file would be created with the braces in its name.
        EXPECT_TRUE(nameTemplateHasFields(r.pattern)) << r.pattern << " would be written as a plain name";
        // The check made for output names must give the same reason as nameTemplateCheck, here
        // printed to stderr with a return of 1.
        std::string err = stderrDuring([&] { EXPECT_EQ(outputTemplateCheck(r.pattern), 1) << r.pattern; });
        EXPECT_NE(err.find(r.says), std::string::npos) << err;
    }
}

// {date} names a batch's outputs and {n} shows in a video's text, where each was refused before.
TEST_F(Cli, DateNamesOutputsAndNumbersShowInTheOverlay)
{
    for (const char* name : {"a", "b"})
        ASSERT_TRUE(makeSound(folder + "/" + name + ".ogg", "0.4*sin(2*PI*330*t)", 44100, 1.0,
                              std::string("-c:a libvorbis -metadata date=") + (name[0] == 'a' ? "1999" : "2021")));
    // The overlay text is in single quotes so that the shell hands it over as one argument. The
    // folder `out` is not made by the test, so the render has to create it. With two songs {n} has
    // one digit, which gives 1999-1 and 2021-2: each song's own date and its place in the batch.
    CommandResult batch = runCommand(vorthane("render " + shellQuoted(folder + "/a.ogg") + " " + shellQuoted(folder + "/b.ogg") +
                                              " --frames 3 --overlay '{n} of 2' -o " + shellQuoted(folder + "/out/{date}-{n}.mp4")));
    ASSERT_EQ(batch.exitCode, 0) << batch.err;
    EXPECT_TRUE(fileExists(folder + "/out/1999-1.mp4"));
    EXPECT_TRUE(fileExists(folder + "/out/2021-2.mp4"));
}
