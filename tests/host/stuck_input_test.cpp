// Inputs that would hang the player, run away with it or poison its run, through the real
// `vorthane render`: FIFOs, pipes, devices and an address that give nothing or never end, each
// ended by Ctrl-C or SIGTERM; a device that is no song; samples that are not numbers; and the
// start-up's allocations failing.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "host_status.h"
#include "sample_history.h"
#include "test_support.h"

extern char** environ;

class StuckInput : public ::testing::Test {
public:
    void SetUp() override { folder = makeScratchFolder(::testing::UnitTest::GetInstance()->current_test_info()->name()); }
    void TearDown() override { removeTree(folder); }
    std::string path(const std::string& name) { return folder + "/" + name; }
    std::string folder;
};

// A 44-byte WAV header: format 1 (integer PCM) or 3 (float). A data size of 0xFFFFFFFF is a
// stream's, whose end is wherever its bytes end.
static std::string wavHeader(int format, int bits, int channels, int rate, uint32_t dataBytes)
{
    auto le = [](uint32_t value, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; i++) out += char((value >> (8 * i)) & 0xFF);
        return out;
    };
    int frameBytes = channels * bits / 8;
    uint32_t riffBytes = dataBytes == 0xFFFFFFFFu ? dataBytes : 36 + dataBytes;
    return "RIFF" + le(riffBytes, 4) + "WAVEfmt " + le(16, 4) + le(format, 2) + le(channels, 2) + le(rate, 4) +
           le(rate * frameBytes, 4) + le(frameBytes, 2) + le(bits, 2) + "data" + le(dataBytes, 4);
}

static void writeFile(const std::string& path, const std::string& bytes)
{
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
}

// A listening socket on the loopback that never accepts: a connection comes through (the
// kernel's backlog) and the request is never answered.
static int silentServer(int* port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return -1;
    *port = ntohs(address.sin_port);
    return fd;
}

// What a stuck case leaves to the test: the render's arguments after `render`, its standard
// input, and what to undo afterwards (the writer's end held open, a writer process).
struct StuckSetup {
    std::vector<std::string> args;
    int inputFd = -1;
    std::vector<int> heldFds;
    std::vector<pid_t> writers;
};

struct StuckCase {
    const char* what;
    int signal;
    const char* said;    // a line the render gives before or as it ends
    std::function<void(StuckInput*, StuckSetup*)> setUp;
    bool recording;      // the sound was streaming: the signal is its natural end, and the video is kept
};

// `cat first /dev/zero` into `writeEnd`: a stream that never ends.
static pid_t catInto(int writeEnd, const std::string& first)
{
    pid_t writer = fork();
    if (writer == 0) {
        dup2(writeEnd, STDOUT_FILENO);
        signal(SIGPIPE, SIG_DFL);
        execl("/bin/cat", "cat", first.c_str(), "/dev/zero", (char*)nullptr);
        _exit(127);
    }
    return writer;
}

static void makeFifo(const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path; }

static int pipeToRender(StuckSetup* setup)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return -1;
    setup->inputFd = ends[0];
    setup->heldFds.push_back(ends[0]);
    return ends[1];
}

// A stream that never ends is a recording: the signal is its end, and it is kept.
TEST_F(StuckInput, EveryKindOfStuckInputEndsOnASignalAndOnlyARecordingIsKept)
{
    const StuckCase cases[] = {
        {"a FIFO with no writer", SIGINT, "waiting for a writer on FIFO",
         [](StuckInput* test, StuckSetup* setup) {
             makeFifo(test->path("song.mp3"));
             setup->args = {test->path("song.mp3")};
         }, false},
        {"a FIFO with no writer, sent SIGTERM", SIGTERM, "interrupted while waiting for sound from",
         [](StuckInput* test, StuckSetup* setup) {
             makeFifo(test->path("song.mp3"));
             setup->args = {test->path("song.mp3")};
         }, false},
        {"a FIFO whose writer never writes", SIGINT, "interrupted while waiting for sound from",
         [](StuckInput* test, StuckSetup* setup) {
             makeFifo(test->path("song.flac"));
             // Read and write: a writer, which never blocks opening a FIFO.
             setup->heldFds.push_back(open(test->path("song.flac").c_str(), O_RDWR | O_CLOEXEC));
             setup->args = {test->path("song.flac")};
         }, false},
        {"--raw from a FIFO with no writer", SIGINT, "waiting for a writer on FIFO",
         [](StuckInput* test, StuckSetup* setup) {
             makeFifo(test->path("mpd.fifo"));
             setup->args = {"--raw", "44100:16:2", test->path("mpd.fifo")};
         }, false},
        {"--raw from a device: an endless stream", SIGINT, "stopped; the",
         [](StuckInput*, StuckSetup* setup) { setup->args = {"--raw", "44100:16:2", "/dev/zero"}; }, true},
        {"standard input whose writer never writes", SIGINT, "waiting for sound on standard input",
         [](StuckInput*, StuckSetup* setup) {
             setup->heldFds.push_back(pipeToRender(setup));
             setup->args = {"-"};
         }, false},
        {"an endless stream on standard input", SIGTERM, "stopped; the",
         [](StuckInput* test, StuckSetup* setup) {
             writeFile(test->path("head.wav"), wavHeader(1, 16, 2, 44100, 0xFFFFFFFFu));
             int writeEnd = pipeToRender(setup);
             setup->writers.push_back(catInto(writeEnd, test->path("head.wav")));
             close(writeEnd);
             setup->args = {"-"};
         }, true},
        {"an address that does not answer", SIGINT, "interrupted while waiting for sound from",
         [](StuckInput*, StuckSetup* setup) {
             int port = 0;
             int server = silentServer(&port);
             ASSERT_GE(server, 0);
             setup->heldFds.push_back(server);
             setup->args = {"http://127.0.0.1:" + std::to_string(port) + "/song.mp3"};
         }, false},
    };
    for (const StuckCase& c : cases) {
        SCOPED_TRACE(c.what);
        removeTree(folder);
        mkdir(folder.c_str(), 0755);
        StuckSetup setup;
        c.setUp(this, &setup);
        if (HasFatalFailure()) return;
        std::vector<std::string> args = {vorthaneProgram(), "render"};
        args.insert(args.end(), setup.args.begin(), setup.args.end());
        args.insert(args.end(), {"-o", path("out.mp4")});
        std::string errPath = path("render.err");
        pid_t render = startProgram(args, setup.inputFd, "", errPath);
        ASSERT_GT(render, 0);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // Still at it after a second: waiting, or rendering an endless stream.
        EXPECT_EQ(waitpid(render, nullptr, WNOHANG), 0) << readFile(errPath);
        kill(render, c.signal);
        // Generous: a loaded machine may take its time, but the render must end, and with 130
        // (a recording with 0: the user ends it).
        EXPECT_EQ(exitCodeWithin(render, 10), c.recording ? HOST_OK : HOST_INTERRUPTED) << readFile(errPath);
        for (int fd : setup.heldFds) close(fd);
        for (pid_t writer : setup.writers) {
            kill(writer, SIGKILL);
            waitpid(writer, nullptr, 0);
        }
        std::string err = readFile(errPath);
        EXPECT_NE(err.find(c.said), std::string::npos) << err;
        for (const std::string& name : listFolder(folder)) {
            if (!c.recording || name != "out.mp4") {
                EXPECT_EQ(name.find("out.mp4"), std::string::npos) << name;
            }
        }
        if (c.recording) {
            EXPECT_TRUE(fileExists(path("out.mp4")));
        }
    }
}

TEST_F(StuckInput, ADeviceGivenAsASongIsRefusedAtOnce)
{
    ASSERT_EQ(symlink("/dev/zero", path("song.mp3").c_str()), 0);
    pid_t render = startProgram({vorthaneProgram(), "render", path("song.mp3"), "-o", path("out.mp4")}, -1, "", path("render.err"));
    ASSERT_GT(render, 0);
    EXPECT_EQ(exitCodeWithin(render, 10), HOST_BAD_INPUT);
    std::string err = readFile(path("render.err"));
    EXPECT_NE(err.find("is a device, not an audio file"), std::string::npos) << err;
    EXPECT_EQ(splitLines(err).size(), 1u) << err;
    EXPECT_FALSE(fileExists(path("out.mp4")));
}

// A song's start and then junk for ever: FFmpeg keeps looking for the next packet in it. The
// opening's bound ends the stream, and what came before it is visualized.
TEST_F(StuckInput, AnEndlessStreamOfJunkAfterASongsStartEndsByItself)
{
    ASSERT_TRUE(makeSound(path("start.mp3"), "0.5*sin(2*PI*440*t)|0.5*sin(2*PI*440*t)", 44100, 0.3, "-c:a libmp3lame"));
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    pid_t writer = catInto(ends[1], path("start.mp3"));
    close(ends[1]);
    pid_t render = startProgram({vorthaneProgram(), "render", "-", "-o", path("out.mp4")}, ends[0], path("render.out"), path("render.err"));
    close(ends[0]);
    int code = exitCodeWithin(render, 60);
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    std::string err = readFile(path("render.err"));
    EXPECT_EQ(code, HOST_OK) << err;
    EXPECT_NE(err.find("standard input gave 64 MB with nothing more this program can read"), std::string::npos) << err;
    EXPECT_EQ(keyValue(readFile(path("render.out")), "ended"), "song-end");
    EXPECT_GT(readFile(path("out.mp4")).size(), 1000u);
}

// A batch reads every song's header before it starts: a FIFO among the songs must not hold it,
// and Ctrl-C ends the batch, the FIFO's render included.
TEST_F(StuckInput, ABatchWithAFifoAmongItsSongsEndsOnASignal)
{
    ASSERT_TRUE(makeSound(path("a.wav"), "0.5*sin(2*PI*440*t)", 44100, 0.5));
    makeFifo(path("b.mp3"));
    pid_t batch = startProgram({vorthaneProgram(), "render", path("a.wav"), path("b.mp3"), "--frames", "10", "-o",
                                path("out/{stem}.mp4")},
                               -1, path("batch.out"), path("batch.err"));
    ASSERT_GT(batch, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(waitpid(batch, nullptr, WNOHANG), 0) << readFile(path("batch.err"));
    kill(batch, SIGINT);
    EXPECT_EQ(exitCodeWithin(batch, 10), HOST_INTERRUPTED) << readFile(path("batch.out")) << readFile(path("batch.err"));
    EXPECT_FALSE(fileExists(path("out/b.mp4")));
}

// Interleaved float samples as raw little-endian bytes.
static std::string floatBytes(const std::vector<float>& samples)
{
    return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float));
}

// A second of a stereo tone, and the same with samples a damaged float file can hold in it:
// NaN, both infinities and values far beyond full scale, and what each must be read as (a
// decoder's small overshoot is clipped too, and not counted).
struct DamagedTone {
    std::vector<float> damaged, repaired;
    int replaced;
};

static DamagedTone damagedTone()
{
    DamagedTone tone;
    for (int n = 0; n < 44100; n++) {
        float value = 0.5f * float(sin(2 * M_PI * 440.0 * n / 44100));
        tone.damaged.push_back(value);
        tone.damaged.push_back(-value);
    }
    tone.repaired = tone.damaged;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct { size_t at; float damaged, repaired; bool counted; } damage[] = {
        {1000, nan, 0.0f, true}, {1001, -nan, 0.0f, true}, {20000, inf, 1.0f, true}, {20003, -inf, -1.0f, true},
        {30000, 1.5f, 1.0f, false}, {60001, -7.0f, -1.0f, true},
    };
    tone.replaced = 0;
    for (const auto& d : damage) {
        tone.damaged[d.at] = d.damaged;
        tone.repaired[d.at] = d.repaired;
        tone.replaced += d.counted;
    }
    return tone;
}

TEST_F(StuckInput, SamplesThatAreNotNumbersOrOutOfRangeAreReplacedAndCountedOnce)
{
    DamagedTone tone = damagedTone();
    std::string wavHead = wavHeader(3, 32, 2, 44100, uint32_t(tone.damaged.size() * sizeof(float)));
    mkdir(path("damaged").c_str(), 0755);
    mkdir(path("repaired").c_str(), 0755);
    writeFile(path("damaged/song.wav"), wavHead + floatBytes(tone.damaged));
    writeFile(path("repaired/song.wav"), wavHead + floatBytes(tone.repaired));
    writeFile(path("damaged/song.f32"), floatBytes(tone.damaged));
    writeFile(path("repaired/song.f32"), floatBytes(tone.repaired));
    struct { const char* what; const char* song; const char* options; } cases[] = {
        {"a float WAV", "song.wav", ""},
        {"a float WAV, one thread", "song.wav", "--threads 1"},
        {"raw float PCM", "song.f32", "--raw 44100:f:2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string outputs[2];
        const char* kinds[2] = {"damaged", "repaired"};
        for (int k = 0; k < 2; k++) {
            std::string folderOf = path(kinds[k]);
            outputs[k] = folderOf + "/out.mp4";
            CommandResult render = runCommand(vorthaneCommand("render " + shellQuoted(folderOf + "/" + c.song) + " " + c.options +
                                                       " --overwrite -o " + shellQuoted(outputs[k])));
            EXPECT_EQ(render.exitCode, HOST_OK) << render.err;
            std::string warning = std::string(c.song) + "': " + std::to_string(tone.replaced) +
                                  " samples were not numbers or out of range and were replaced";
            size_t first = render.err.find(warning);
            if (k == 0) {
                EXPECT_NE(first, std::string::npos) << render.err;
                EXPECT_EQ(render.err.find("were replaced", first + warning.size()), std::string::npos) << render.err;
            } else {
                EXPECT_EQ(render.err, "");
            }
        }
        // The damaged song's video is the repaired song's, byte for byte: its sound and its
        // pictures took the replaced values and nothing else.
        std::string damaged = readFile(outputs[0]), repaired = readFile(outputs[1]);
        EXPECT_GT(damaged.size(), 1000u);
        EXPECT_TRUE(damaged == repaired) << damaged.size() << " and " << repaired.size() << " bytes";
    }
}

// The one place every source's samples pass: within range bit for bit (negative zero and the
// smallest numbers too), everything else replaced, and what no sound has counted, across calls.
TEST(SampleRange, EverySampleIsKeptOrReplacedAsItEntersTheHistory)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float denormal = std::numeric_limits<float>::denorm_min(), most = std::numeric_limits<float>::max();
    struct { float in, out; bool replaced; } cases[] = {
        {0.25f, 0.25f, false}, {-0.0f, -0.0f, false}, {denormal, denormal, false}, {1.0f, 1.0f, false}, {-1.0f, -1.0f, false},
        {std::nextafter(1.0f, 2.0f), 1.0f, false}, {-1.5f, -1.0f, false}, {2.0f, 1.0f, false}, {-2.5f, -1.0f, true},
        {most, 1.0f, true}, {-most, -1.0f, true},
        {inf, 1.0f, true}, {-inf, -1.0f, true}, {nan, 0.0f, true}, {-nan, 0.0f, true},
    };
    SampleHistory history;
    ASSERT_EQ(sampleHistoryCreate(&history, 1), HOST_OK);
    int expectedReplaced = 0;
    for (const auto& c : cases) {
        sampleHistoryAppend(&history, &c.in, 1);
        expectedReplaced += c.replaced;
    }
    std::vector<float> back(sizeof cases / sizeof cases[0]);
    ASSERT_EQ(sampleHistoryInterleaved(&history, 0, int(back.size()), back.data()), int(back.size()));
    for (size_t i = 0; i < back.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(memcmp(&back[i], &cases[i].out, sizeof(float)), 0) << back[i] << " for " << cases[i].in;
    }
    EXPECT_EQ(history.replaced, expectedReplaced);
    sampleHistoryDestroy(&history);
}

TEST_F(StuckInput, OutOfMemoryAtStartUpIsItsOwnStatusAndWritesNothing)
{
    const char* points[] = {"alloc.run", "alloc.history", "alloc.spectrum", "alloc.read_ahead"};
    for (const char* point : points) {
        SCOPED_TRACE(point);
        CommandResult render = runCommand(vorthaneCommand("render --frames 5 -o " + shellQuoted(path("out.mp4"))),
                                          std::string("VORTHANE_FAULT=") + point);
        EXPECT_EQ(render.exitCode, HOST_NO_MEMORY) << render.err;
        EXPECT_EQ(render.err.find("vorthane: out of memory for "), 0u) << render.err;
        EXPECT_EQ(splitLines(render.err).size(), 1u) << render.err;
        EXPECT_TRUE(listFolder(folder).empty());
    }
}
