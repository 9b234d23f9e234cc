// Videos that leave as they are made: through standard output into another program, into a
// FIFO's reader, as HLS for a static web server, and onto the air through real servers the
// tests start and stop themselves (nginx's RTMP module, an SRT listener, a UDP receiver),
// with a server that goes away for 5 s mid-stream and comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support.h"

extern char** environ;

// A port on 127.0.0.1 that nothing listens on now, of the socket's type.
static int freePort(int type)
{
    int fd = socket(AF_INET, type, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

// Whether a TCP connection to the port is taken.
static bool acceptsConnections(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool taken = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return taken;
}

// Whether some process has a UDP socket bound to the port (a receiver or a listener is up).
static bool udpBound(int port)
{
    char local[16];
    snprintf(local, sizeof local, ":%04X ", port);
    return readFile("/proc/net/udp").find(local) != std::string::npos;
}

// Whether a TCP connection to the port is established (a client streaming to the server).
static bool tcpEstablished(int port)
{
    char local[16];
    snprintf(local, sizeof local, ":%04X ", port);
    for (const std::string& line : splitLines(readFile("/proc/net/tcp"))) {
        std::vector<std::string> fields;
        size_t at = 0;
        while (fields.size() < 4 && at < line.size()) {
            size_t begin = line.find_first_not_of(' ', at);
            if (begin == std::string::npos) break;
            size_t end = line.find(' ', begin);
            fields.push_back(line.substr(begin, end - begin));
            at = end;
        }
        if (fields.size() == 4 && (fields[1] + " ").find(local) != std::string::npos && fields[3] == "01") return true;
    }
    return false;
}

template <typename Ready>
static bool waitUntil(double seconds, Ready ready)
{
    for (int i = 0; i < int(seconds * 50); i++) {
        if (ready()) return true;
        usleep(20000);
    }
    return false;
}

// The frames each kind of stream of `path` decodes to ("video", "audio"), as ffprobe counts them
// by decoding every packet.
static std::map<std::string, int> decodedFrames(const std::string& path)
{
    CommandResult probe = runCommand("ffprobe -v error -count_frames -show_entries stream=codec_type,nb_read_frames -of csv=p=0 " +
                                     shellQuoted(path));
    std::map<std::string, int> frames;
    for (const std::string& line : splitLines(probe.out)) {
        size_t comma = line.find(',');
        // A stream is listed again under its program (MPEG-TS): its count is the same.
        if (comma != std::string::npos) frames[line.substr(0, comma)] = std::max(frames[line.substr(0, comma)], atoi(line.c_str() + comma + 1));
    }
    return frames;
}

static bool isFifo(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

class Stream : public ::testing::Test {
public:
    void SetUp() override
    {
        folder = makeScratchFolder(std::string("stream-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        song = folder + "/song.flac";
        ASSERT_TRUE(makeSound(song, "0.5*sin(2*PI*220*t)|0.5*sin(2*PI*330*t)", 44100, 3));
    }
    void TearDown() override
    {
        for (pid_t pid : children) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        removeTree(folder);
    }
    pid_t start(const std::string& command)
    {
        pid_t pid = startShell(command);
        if (pid > 0) children.push_back(pid);
        return pid;
    }
    // Ends a child started here (it is then no longer killed at the end).
    int stop(pid_t pid, int signalNumber, double seconds)
    {
        kill(pid, signalNumber);
        children.erase(std::remove(children.begin(), children.end(), pid), children.end());
        return exitCodeWithin(pid, seconds);
    }
    // A FIFO fed with a sine at the pace it plays (44.1 kHz, 16 bits, stereo) for as long as the
    // test lasts: a live source that does not end.
    // Its writer ends with the first reader that closes it: one a run.
    std::string liveSource()
    {
        std::string fifo = folder + "/live" + std::to_string(children.size()) + ".fifo";
        EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        start("exec ffmpeg -nostdin -v quiet -re -f lavfi -i 'sine=f=440:r=44100' -ac 2 -f s16le -y " + shellQuoted(fifo));
        return fifo;
    }
    std::string folder, song;
    std::vector<pid_t> children;
};

// nginx with its RTMP module, on 127.0.0.1 with its own configuration, logs and pid file in
// the test's folder; started in the foreground as one process, so stopping it is one signal.
struct RtmpServer {
    std::string prefix;
    int port = -1;
    pid_t pid = -1;

    static std::string missing()
    {
        if (runCommand("command -v nginx").exitCode != 0) return "nginx is not installed";
        if (!fileExists("/usr/lib/nginx/modules/ngx_rtmp_module.so")) return "libnginx-mod-rtmp is not installed";
        return "";
    }
    bool start(Stream* test)
    {
        if (port < 0) {
            port = freePort(SOCK_STREAM);
            mkdir((prefix + "/logs").c_str(), 0755);
            std::ofstream(prefix + "/nginx.conf")
                << "load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;\n"
                   "daemon off;\nmaster_process off;\nworker_processes 1;\n"
                   "error_log " << prefix << "/logs/error.log;\npid " << prefix << "/logs/nginx.pid;\n"
                   "events { worker_connections 64; }\n"
                   "rtmp { server { listen 127.0.0.1:" << port << "; application live { live on; record off; } } }\n";
        }
        pid = test->start("exec nginx -p " + shellQuoted(prefix) + " -c nginx.conf 2> " + shellQuoted(prefix + "/logs/start.log"));
        int listening = port;
        return waitUntil(10, [&] { return acceptsConnections(listening); });
    }
    int stop(Stream* test) { return test->stop(pid, SIGTERM, 10); }
    std::string url() const { return "rtmp://127.0.0.1:" + std::to_string(port) + "/live/test"; }
};

// A private PulseAudio (its runtime, configuration and state in the test's folder, one null
// sink as the default output), for a render of what the desktop plays.
struct SoundServer {
    std::string folder;
    std::string environment = "";
    pid_t pid = -1;

    bool start(Stream* test)
    {
        std::string runtime = folder + "/run";
        mkdir(runtime.c_str(), 0700);
        environment = "HOME=" + shellQuoted(folder) + " XDG_RUNTIME_DIR=" + shellQuoted(runtime) + " XDG_CONFIG_HOME=" +
                      shellQuoted(folder + "/config") + " XDG_STATE_HOME=" + shellQuoted(folder + "/state") +
                      " PULSE_RUNTIME_PATH=" + shellQuoted(runtime + "/pulse") + " PULSE_SERVER=" +
                      shellQuoted("unix:" + runtime + "/pulse/native");
        pid = test->start("exec env " + environment + " pulseaudio --daemonize=no --exit-idle-time=-1 --use-pid-file=no -n " +
                          "--load=module-native-protocol-unix > " + shellQuoted(folder + "/pulseaudio.log") + " 2>&1");
        if (!waitUntil(30, [&] { return runCommand("pactl info", environment).exitCode == 0; })) return false;
        return runCommand("pactl load-module module-null-sink sink_name=speakers", environment).exitCode == 0 &&
               runCommand("pactl set-default-sink speakers", environment).exitCode == 0;
    }
};

TEST_F(Stream, RenderCapturesWhatTheDesktopPlays)
{
    if (runCommand("command -v pulseaudio && command -v paplay").exitCode != 0) GTEST_SKIP() << "PulseAudio is not installed";
    SoundServer server{folder};
    ASSERT_TRUE(server.start(this)) << readFile(folder + "/pulseaudio.log");
    std::string movie = folder + "/desk.mkv", err = folder + "/render.err";
    pid_t render = start("exec env " + server.environment + " " + vorthaneCommand("render --capture --duration 4 -o " + shellQuoted(movie)) +
                         " > /dev/null 2> " + shellQuoted(err));
    ASSERT_TRUE(waitUntil(20, [&] { return readFile(err).find("capturing") != std::string::npos; })) << readFile(err);
    // The song played into the sink while the render listens to its monitor.
    EXPECT_EQ(runCommand("paplay " + shellQuoted(song), server.environment).exitCode, 0);
    EXPECT_EQ(stop(render, 0, 20), 0) << readFile(err);
    EXPECT_NE(readFile(err).find("speakers.monitor"), std::string::npos) << readFile(err);
    std::map<std::string, int> frames = decodedFrames(movie);
    EXPECT_EQ(frames["video"], 240);
    // The song is heard in the video, not silence: its tones are at -6 dBFS.
    CommandResult volume = runCommand("ffmpeg -nostdin -v info -i " + shellQuoted(movie) + " -af volumedetect -f null -");
    size_t peak = volume.err.find("max_volume: ");
    ASSERT_NE(peak, std::string::npos) << volume.err;
    EXPECT_GT(atof(volume.err.c_str() + peak + 12), -12.0) << volume.err.substr(peak, 40);
}

TEST_F(Stream, StandardOutputCarriesEachContainerAndNothingElse)
{
    // Through cat, so standard output is a pipe that cannot be read back (MP4 comes fragmented).
    for (const char* format : {"ts", "mkv", "nut", "flv", "mp4"}) {
        std::string copy = folder + "/copy." + format;
        CommandResult result = runCommand("(" + vorthaneCommand("render " + shellQuoted(song) + " --duration 1.5 -o - --format " + format) +
                                          " | cat > " + shellQuoted(copy) + ")");
        ASSERT_EQ(result.exitCode, 0) << format << ": " << result.err;
        // What the player says (the summary here) goes to stderr, never into the video.
        EXPECT_EQ(keyValue(result.err, "frames_written"), "90") << format << ": " << result.err;
        std::map<std::string, int> frames = decodedFrames(copy);
        EXPECT_EQ(frames["video"], 90) << format;
        EXPECT_GT(frames["audio"], 60) << format;
    }
    EXPECT_EQ(listFolder(folder).size(), 6u) << "a temporary or a claim was left beside the song";
}

// The pipeline of a player's sound through the visualizer into another FFmpeg program.
TEST_F(Stream, RawSoundFromStandardInputGoesToStandardOutputForFfprobe)
{
    std::string err = folder + "/render.err";
    CommandResult result = runCommand("(ffmpeg -nostdin -v error -i " + shellQuoted(song) + " -f s16le - | " +
                                      vorthaneCommand("render --raw 44100:16:2 - -o - --format ts") + " 2> " + shellQuoted(err) +
                                      " | ffprobe -v error -show_entries stream=codec_name,codec_type -of csv=p=0 -)");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("h264,video"), std::string::npos) << result.out << result.err;
    EXPECT_NE(result.out.find("aac,audio"), std::string::npos) << result.out << result.err;
    // ffprobe may leave before the end, once it has seen the streams: the render then says its
    // reader went away, and says nothing else.
    for (const std::string& line : splitLines(readFile(err)))
        if (line.find("vorthane: ") == 0 && line.find("progress") == std::string::npos) {
            EXPECT_NE(line.find("its reader has closed it"), std::string::npos) << line;
        }
}

TEST_F(Stream, AFifoIsWrittenInPlaceOnceItsReaderComes)
{
    std::string fifo = folder + "/video.ts", copy = folder + "/copy.ts", err = folder + "/render.err";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    pid_t render = start("exec " + vorthaneCommand("render " + shellQuoted(song) + " --duration 1 -o " + shellQuoted(fifo)) + " > /dev/null 2> " +
                         shellQuoted(err));
    ASSERT_TRUE(waitUntil(20, [&] { return readFile(err).find("waiting for a reader on FIFO") != std::string::npos; })) << readFile(err);
    CommandResult reader = runCommand("(timeout 30 cat " + shellQuoted(fifo) + " > " + shellQuoted(copy) + ")");
    EXPECT_EQ(reader.exitCode, 0);
    EXPECT_EQ(stop(render, 0, 20), 0) << readFile(err);
    EXPECT_TRUE(isFifo(fifo)) << "the FIFO was replaced";
    std::map<std::string, int> frames = decodedFrames(copy);
    EXPECT_EQ(frames["video"], 60);
    EXPECT_GT(frames["audio"], 40);
}

TEST_F(Stream, CtrlCEndsTheWaitForAFifosReader)
{
    std::string fifo = folder + "/video.mkv", err = folder + "/render.err";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    pid_t render = start("exec " + vorthaneCommand("render " + shellQuoted(song) + " -o " + shellQuoted(fifo)) + " 2> " + shellQuoted(err));
    ASSERT_TRUE(waitUntil(20, [&] { return readFile(err).find("waiting for a reader") != std::string::npos; })) << readFile(err);
    EXPECT_EQ(stop(render, SIGINT, 10), 130);
    EXPECT_NE(readFile(err).find("interrupted while waiting for a reader on"), std::string::npos) << readFile(err);
    EXPECT_TRUE(isFifo(fifo));
}

TEST_F(Stream, HlsFillsAFolderWithAPlaylistAndItsSegments)
{
    std::string live = folder + "/live", playlist = live + "/index.m3u8";
    CommandResult result = runCommand(vorthaneCommand("render " + shellQuoted(song) + " -o " + shellQuoted(playlist) + " --quiet"));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::string text = readFile(playlist);
    EXPECT_NE(text.find("#EXT-X-ENDLIST"), std::string::npos) << text;
    // Every segment the playlist names is there, and nothing half-written is left.
    int segments = 0;
    for (const std::string& line : splitLines(text)) {
        if (line.empty() || line[0] == '#') continue;
        EXPECT_TRUE(fileExists(live + "/" + line)) << line;
        segments++;
    }
    EXPECT_EQ(segments, 2);   // two seconds each
    for (const std::string& name : listFolder(live))
        EXPECT_TRUE(name == "index.m3u8" || name.find(".ts") == name.size() - 3) << "left " << name;
    std::map<std::string, int> frames = decodedFrames(playlist);
    EXPECT_EQ(frames["video"], 180);
    EXPECT_GT(frames["audio"], 120);
    // The playlist is an output like a file: kept unless --overwrite is given.
    result = runCommand(vorthaneCommand("render " + shellQuoted(song) + " -o " + shellQuoted(playlist) + " --quiet"));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("--overwrite"), std::string::npos) << result.err;
}

// HLS of a live source keeps a window of the latest segments for the viewers joining now, the
// older ones removed; each segment starts on a keyframe as --keyframe-seconds spaces them.
TEST_F(Stream, HlsOfALiveSourceKeepsAWindowOfTheLatestSegments)
{
    std::string live = folder + "/live", playlist = live + "/index.m3u8";
    CommandResult result = runCommand(vorthaneCommand("render --raw 44100:16:2 " + shellQuoted(liveSource()) + " --duration 5 " +
                                                      "--keyframe-seconds 0.5 -o " + shellQuoted(playlist) + " --quiet"));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::string> listed;
    for (const std::string& line : splitLines(readFile(playlist)))
        if (!line.empty() && line[0] != '#') listed.push_back(line);
    EXPECT_EQ(listed.size(), 6u) << readFile(playlist);
    EXPECT_FALSE(fileExists(live + "/index00000.ts")) << "the oldest segment was kept";
    for (const std::string& name : listed) {
        EXPECT_TRUE(fileExists(live + "/" + name)) << name;
        // Its first frame is a keyframe: a viewer can start at any segment.
        CommandResult first = runCommand("ffprobe -v error -select_streams v -show_entries frame=key_frame -read_intervals %+#1 -of csv=p=0 " +
                                         shellQuoted(live + "/" + name));
        EXPECT_EQ(first.out.substr(0, 1), "1") << name;
    }
}

// A live source's video holds the live rate for its size (2500 kb/s at the board's 480p60)
// through every two seconds, keyframes as far apart as asked, each picture out as it is drawn.
TEST_F(Stream, ALiveStreamKeepsItsRateAndKeyframeSpacing)
{
    for (double spacing : {2.0, 1.0}) {
        std::string source = liveSource(), movie = folder + "/live.nut";
        std::string option = spacing == 2.0 ? "" : " --keyframe-seconds 1";
        CommandResult result = runCommand("(" + vorthaneCommand("render --raw 44100:16:2 " + shellQuoted(source) + " --duration 6" +
                                                                option + " -o - --format nut --quiet") + " > " + shellQuoted(movie) + ")");
        ASSERT_EQ(result.exitCode, 0) << result.err;
        CommandResult packets = runCommand("ffprobe -v error -select_streams v -show_entries packet=pts_time,size,flags -of csv=p=0 " +
                                           shellQuoted(movie));
        std::vector<double> at, keyframes;
        std::vector<int> bytes;
        for (const std::string& line : splitLines(packets.out)) {
            double time = 0;
            int size = 0;
            char flags[8] = {};
            if (sscanf(line.c_str(), "%lf,%d,%7s", &time, &size, flags) != 3) continue;
            at.push_back(time);
            bytes.push_back(size);
            if (flags[0] == 'K') keyframes.push_back(time);
        }
        ASSERT_EQ(at.size(), 360u) << spacing;
        ASSERT_EQ(keyframes.size(), size_t(6 / spacing)) << spacing;
        for (size_t i = 0; i < keyframes.size(); i++) EXPECT_NEAR(keyframes[i] - keyframes[0], i * spacing, 0.01) << spacing;
        long total = 0, busiest = 0;
        for (size_t i = 0; i < at.size(); i++) {
            total += bytes[i];
            long window = 0;
            for (size_t j = i; j < at.size() && at[j] < at[i] + 2; j++) window += bytes[j];
            busiest = std::max(busiest, window);
        }
        EXPECT_LE(busiest * 8 / 2, 2500000 * 11 / 10) << spacing;
        EXPECT_GE(total * 8 / 6, 2500000 * 3 / 4) << spacing;
    }
}

TEST_F(Stream, TargetsThatCannotBeWrittenAreRefusedInOneLine)
{
    std::string fifo = folder + "/video.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string closed = "rtmp://127.0.0.1:" + std::to_string(freePort(SOCK_STREAM)) + "/live/x";
    struct Case { std::string args; int exitCode; std::string says; } cases[] = {
        {"render -o - > /dev/null", 1, "--format"},
        {"render -o - --format webm > /dev/null", 1, "--format needs a container"},
        {"render -o " + shellQuoted(folder + "/x.m3u8") + " --format ts", 1, "drop --format"},
        {"render -o " + shellQuoted(fifo), 1, "--format"},
        {"render -o " + shellQuoted(folder + "/x.mp4") + " --keyframe-seconds 1", 1, "--keyframe-seconds"},
        {"render --frames 3 -o " + shellQuoted(folder + "/f%05d.png") + " --format ts", 1, "--format"},
        {"snapshot --at 1 -o " + shellQuoted(folder + "/s.png") + " --format ts", 1, "--format"},
        {"render -o " + closed, 3, "cannot connect to " + closed},
    };
    for (const Case& c : cases) {
        CommandResult result = runCommand(vorthaneCommand(c.args));
        EXPECT_EQ(result.exitCode, c.exitCode) << c.args << "\n" << result.err;
        EXPECT_EQ(splitLines(result.err).size(), 1u) << c.args << ": " << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << c.args << ": " << result.err;
    }
    std::vector<std::string> left = listFolder(folder);
    EXPECT_EQ(left.size(), 2u) << "something was written beside the song and the FIFO";
    EXPECT_TRUE(isFifo(fifo));
}

// A live source streamed to nginx: frames and sound arrive; the server is stopped for 5 s and
// started again, the stream resumes on its own and the gap is reported; Ctrl-C ends it.
TEST_F(Stream, RtmpStreamSurvivesItsServerRestarting)
{
    if (std::string missing = RtmpServer::missing(); !missing.empty()) GTEST_SKIP() << missing;
    RtmpServer server{folder};
    ASSERT_TRUE(server.start(this)) << readFile(folder + "/logs/start.log");
    std::string err = folder + "/render.err";
    pid_t render = start("exec " + vorthaneCommand("render --raw 44100:16:2 " + shellQuoted(liveSource()) + " -o " + server.url()) +
                         " > /dev/null 2> " + shellQuoted(err));
    int port = server.port;
    ASSERT_TRUE(waitUntil(20, [&] { return tcpEstablished(port); })) << readFile(err);
    std::string before = folder + "/before.mkv", after = folder + "/after.mkv";
    auto receive = [&](const std::string& into) {
        // A viewer's video starts at the next keyframe (every 2 s), its sound at once.
        return runCommand("timeout 20 ffmpeg -nostdin -v error -i " + server.url() + " -t 4 -c copy -y " + shellQuoted(into)).exitCode;
    };
    EXPECT_EQ(receive(before), 0) << readFile(err);
    ASSERT_EQ(server.stop(this), 0);
    ASSERT_TRUE(waitUntil(10, [&] { return readFile(err).find("lost the connection to " + server.url()) != std::string::npos; }))
        << readFile(err);
    sleep(5);
    ASSERT_TRUE(server.start(this));
    EXPECT_EQ(receive(after), 0) << readFile(err);
    std::string said = readFile(err);
    size_t back = said.find("reconnected to " + server.url());
    ASSERT_NE(back, std::string::npos) << said;
    // The stream's time went on while it was lost: at least the 5 s the server was away.
    double lost = atof(said.c_str() + said.find("; ", back) + 2);
    EXPECT_GE(lost, 5.0) << said;
    for (const std::string& received : {before, after}) {
        std::map<std::string, int> frames = decodedFrames(received);
        EXPECT_GE(frames["video"], 60) << received;
        EXPECT_GE(frames["audio"], 120) << received;
    }
    // A live source's stop is its natural end.
    EXPECT_EQ(stop(render, SIGINT, 10), 0) << readFile(err);
    EXPECT_NE(readFile(err).find("were sent to 'rtmp://"), std::string::npos) << readFile(err);
}

// A lost connection: the run waits to reconnect until Ctrl-C ends it at once, or, with
// --reconnect-limit 0, ends at the loss with the output's failure.
TEST_F(Stream, ALostConnectionEndsTheRunOnlyWhenAsked)
{
    if (std::string missing = RtmpServer::missing(); !missing.empty()) GTEST_SKIP() << missing;
    struct Case { const char* option; int signalNumber; int exitCode; const char* says; } cases[] = {
        {"", SIGINT, 0, "lost the connection"},
        {" --reconnect-limit 0", 0, 3, "the server has closed it"},
    };
    for (const Case& c : cases) {
        RtmpServer server{folder};
        ASSERT_TRUE(server.start(this));
        std::string err = folder + "/render.err";
        pid_t render = start("exec " + vorthaneCommand("render --raw 44100:16:2 " + shellQuoted(liveSource()) + " -o " + server.url() +
                                                       c.option) + " > /dev/null 2> " + shellQuoted(err));
        int port = server.port;
        ASSERT_TRUE(waitUntil(20, [&] { return tcpEstablished(port); })) << readFile(err);
        sleep(1);
        ASSERT_EQ(server.stop(this), 0);
        ASSERT_TRUE(waitUntil(10, [&] { return readFile(err).find(c.says) != std::string::npos; })) << c.option << readFile(err);
        EXPECT_EQ(stop(render, c.signalNumber, 5), c.exitCode) << c.option << readFile(err);
    }
}

// A song from a file goes out at the pace it plays, over SRT (to FFmpeg's listener) and UDP.
TEST_F(Stream, SrtAndUdpCarryAFileSongAtItsOwnPace)
{
    for (const char* protocol : {"srt", "udp"}) {
        int port = freePort(SOCK_DGRAM);
        std::string address = std::string(protocol) + "://127.0.0.1:" + std::to_string(port);
        std::string received = folder + "/" + protocol + ".ts";
        // Each receiver ends by itself once the stream has: SRT's at the connection's end, UDP's
        // after a second and a half without a datagram.
        std::string listen = address + (std::string(protocol) == "srt" ? "?mode=listener" : "?timeout=1500000");
        // A short look at the stream before copying it: a UDP stream has no end to stop a longer one.
        pid_t receiver = start("exec ffmpeg -nostdin -v error -analyzeduration 500000 -probesize 500000 -i " + shellQuoted(listen) + " -c copy -f mpegts -y " + shellQuoted(received) +
                               " 2> " + shellQuoted(received + ".err"));
        ASSERT_TRUE(waitUntil(10, [&] { return udpBound(port); })) << protocol;
        double began = 0;
        {
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            began = double(now.tv_sec) + now.tv_nsec * 1e-9;
        }
        CommandResult result = runCommand(vorthaneCommand("render " + shellQuoted(song) + " -o " + address + " --quiet"));
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        double took = double(now.tv_sec) + now.tv_nsec * 1e-9 - began;
        EXPECT_EQ(result.exitCode, 0) << protocol << ": " << result.err;
        // Paced: a three-second song is not sent in the fraction of a second it renders in.
        EXPECT_GE(took, 2.8) << protocol;
        EXPECT_EQ(stop(receiver, 0, 10), 0) << protocol << ": " << readFile(received + ".err");
        std::map<std::string, int> frames = decodedFrames(received);
        EXPECT_GE(frames["video"], 150) << protocol << ": " << readFile(received + ".err");
        EXPECT_GE(frames["audio"], 100) << protocol;
    }
}
