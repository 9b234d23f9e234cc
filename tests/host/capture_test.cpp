// Capture through the desktop's sound server, against a private server the suite starts itself
// (its own runtime folder, null sinks, no hardware, no user session), once for each server a
// desktop runs: PulseAudio, and PipeWire through pipewire-pulse. What the default output plays
// is seen, a song played to it reaches it whole, a render records it, silence is warned about, a named input and the
// default input ("mic") work, the devices are listed as outputs and inputs, every name listed
// captures, and without a server (or with one that never answers) it says so.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <vector>

#include "test_support.h"

static std::string vorthane(const std::string& args) { return shellQuoted(vorthaneProgram()) + " " + args; }

// Gone, or a zombie its new parent has not reaped yet (the server outlives the shell that
// started it).
static bool processGone(pid_t pid)
{
    if (kill(pid, 0) != 0) return true;
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// Starts `command` in the background; its process id, 0 when it could not start.
static pid_t startBackground(const std::string& command, const std::string& environment, const std::string& log)
{
    CommandResult started = runCommand(command + " > " + shellQuoted(log) + " 2>&1 & echo $!", environment);
    return atoi(started.out.c_str());
}

// Asks the server for one line of `pactl info` ("Default Sink: "...); "" when it does not answer.
static std::string serverInfo(const std::string& environment, const std::string& field)
{
    CommandResult info = runCommand("pactl info", environment);
    if (info.exitCode != 0) return "";
    for (const std::string& line : splitLines(info.out))
        if (line.rfind(field + ": ", 0) == 0) return line.substr(field.size() + 2);
    return "";
}

// Turns `ready` every 50 ms for up to 30 s (a loaded machine under the sanitizers takes its
// time to start three daemons), while the server's processes live.
template <typename Ready>
static bool waitFor(const std::vector<pid_t>& processes, Ready ready)
{
    for (int i = 0; i < 600; i++) {
        for (pid_t pid : processes)
            if (pid <= 0 || processGone(pid)) return false;
        if (ready()) return true;
        usleep(50000);
    }
    return false;
}

// PulseAudio: the daemon alone, with only its native protocol; the devices come through pactl.
struct PulseAudio {
    static constexpr const char* name = "PulseAudio";
    static constexpr const char* programs = "pulseaudio";
    static constexpr bool optional = false;
    // It records at the rate asked: the tone arrives as it was played.
    static constexpr double peakTolerance = 0.01;
    static bool start(const std::string& folder, const std::string& environment, std::vector<pid_t>* processes)
    {
        processes->push_back(startBackground("pulseaudio --daemonize=no --exit-idle-time=-1 --use-pid-file=no -n "
                                             "--load=module-native-protocol-unix",
                                             environment, folder + "/pulseaudio.log"));
        return waitFor(*processes, [&] { return runCommand("pactl info", environment).exitCode == 0; });
    }
};

// PipeWire as a desktop runs it: the daemon, its PulseAudio server (pipewire-pulse) and the
// session manager that links streams to devices (wireplumber), which needs a session bus:
// a private one in the runtime folder. No configuration of their own.
struct PipeWire {
    static constexpr const char* name = "PipeWire";
    static constexpr const char* programs = "pipewire pipewire-pulse wireplumber dbus-daemon";
    static constexpr bool optional = true;
    // Its graph runs at 48 kHz, so the 44.1 kHz tone and capture are resampled, and the
    // resampler rings on the step where the capture starts mid-tone (up to 0.602 seen for 0.5,
    // on a loaded machine under the sanitizers); silence or a wrong device is far outside it.
    static constexpr double peakTolerance = 0.2;
    static bool start(const std::string& folder, const std::string& environment, std::vector<pid_t>* processes)
    {
        CommandResult bus = runCommand("dbus-daemon --session --address=" + shellQuoted("unix:path=" + folder + "/run/bus") +
                                           " --fork --print-pid=1",
                                       environment);
        processes->push_back(atoi(bus.out.c_str()));
        // The daemon first, until its socket is there: its PulseAudio server connects once at
        // start for the stand-in sink and does not try again (on a loaded machine the three
        // started together lost that race).
        processes->push_back(startBackground("pipewire", environment, folder + "/pipewire.log"));
        std::string socket = folder + "/run/pipewire-0";
        if (!waitFor(*processes, [&] { return access(socket.c_str(), F_OK) == 0; })) return false;
        for (const char* program : {"pipewire-pulse", "wireplumber"})
            processes->push_back(startBackground(program, environment, folder + "/" + program + ".log"));
        // The session manager is up once the server has a default sink (its stand-in, before
        // there are devices).
        return waitFor(*processes, [&] {
            std::string sink = serverInfo(environment, "Default Sink");
            return !sink.empty() && sink[0] != '@';
        });
    }
};

template <typename Server>
class Capture : public ::testing::Test {
protected:
    // The server: "speakers" the default output, "studio" another output, and "vmic" an input
    // (a source fed by the studio's monitor) as the default input.
    static void SetUpTestSuite()
    {
        folder = makeScratchFolder(std::string("capture-") + Server::name);
        std::string runtime = folder + "/run";
        ASSERT_EQ(runCommand("mkdir -m 700 " + shellQuoted(runtime)).exitCode, 0);
        // Every place a server or client looks for its runtime, configuration, state or bus
        // is the scratch folder: nothing reaches the user's session.
        environment = "HOME=" + shellQuoted(folder) + " XDG_RUNTIME_DIR=" + shellQuoted(runtime) +
                      " XDG_CONFIG_HOME=" + shellQuoted(folder + "/config") + " XDG_STATE_HOME=" + shellQuoted(folder + "/state") +
                      " XDG_DATA_HOME=" + shellQuoted(folder + "/data") + " PIPEWIRE_RUNTIME_DIR=" + shellQuoted(runtime) +
                      " DBUS_SESSION_BUS_ADDRESS=" + shellQuoted("unix:path=" + runtime + "/bus") +
                      " PULSE_RUNTIME_PATH=" + shellQuoted(runtime + "/pulse") + " PULSE_SERVER=" +
                      shellQuoted("unix:" + runtime + "/pulse/native") + " SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=nosuchdriver";
        std::string programs = std::string(Server::programs) + " paplay pactl";
        if (runCommand("for program in " + programs + "; do command -v $program || exit 1; done").exitCode != 0) {
            missing = std::string(Server::name) + " is not installed (" + programs +
                      "; scripts/packages/sound.txt, which scripts/setup.sh installs)";
            ASSERT_TRUE(Server::optional) << missing;
            return;
        }
        // A set-up that goes wrong is recorded and fails every test of the suite (an assertion
        // here would leave the tests not run, which the test runner counts as skipped).
        if (!Server::start(folder, environment, &processes)) {
            problem = std::string("the private ") + Server::name + " did not start:\n" + serverLogs();
            return;
        }
        for (const char* command : {"load-module module-null-sink sink_name=speakers sink_properties=device.description=Speakers",
                                    "load-module module-null-sink sink_name=studio sink_properties=device.description=Studio",
                                    "load-module module-remap-source source_name=vmic master=studio.monitor "
                                    "source_properties=device.description=Microphone",
                                    "set-default-sink speakers", "set-default-source vmic"}) {
            if (runCommand(std::string("pactl ") + command, environment).exitCode != 0) {
                problem = std::string("pactl ") + command + " failed:\n" + serverLogs();
                return;
            }
        }
        // PipeWire's session manager takes the defaults a moment after they are set.
        if (!waitFor(processes, [&] {
                return serverInfo(environment, "Default Sink") == "speakers" && serverInfo(environment, "Default Source") == "vmic";
            })) {
            problem = "the defaults did not take:\n" + serverLogs();
            return;
        }
        // Longer than any capture here can take: a run that falls behind on a loaded machine
        // (seconds between two reads under the sanitizers) still hears the tone, not its end.
        std::string tone = folder + "/tone.wav";
        if (!makeSound(tone, "0.5*sin(2*PI*200*t)|0.5*sin(2*PI*200*t)", 44100, 60, "-c:a pcm_s16le")) problem = "no tone made";
    }
    static void TearDownTestSuite()
    {
        // Last started, first stopped: the clients before the daemon, the bus last.
        for (auto pid = processes.rbegin(); pid != processes.rend(); ++pid)
            if (*pid > 0) kill(*pid, SIGTERM);
        for (pid_t pid : processes)
            for (int i = 0; i < 100 && pid > 0 && !processGone(pid); i++) usleep(50000);
        processes.clear();
        removeTree(folder);
        missing.clear();
    }
    static std::string serverLogs()
    {
        std::string logs;
        for (const std::string& name : listFolder(folder))
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0) logs += name + ":\n" + readFile(folder + "/" + name);
        return logs;
    }
    void SetUp() override
    {
        if (!missing.empty()) GTEST_SKIP() << missing;
        ASSERT_EQ(problem, "");
    }
    // Plays the tone into `sink` in the background: stopped by stopTone, or with the server.
    static void playTone(const std::string& sink)
    {
        CommandResult started = runCommand(environment + " paplay --device=" + sink + " " + shellQuoted(folder + "/tone.wav") +
                                           " > /dev/null 2>&1 & echo $!");
        player = atoi(started.out.c_str());
        // Until the sink plays the stream: on a loaded machine paplay has taken seconds to
        // connect and then to fill its buffer, and a capture started meanwhile heard more
        // silence than a tone allows.
        waitFor({player}, [&] { return sinkState(sink) == "RUNNING"; });
    }
    // The state `pactl list short sinks` gives the sink (its last column); "" when not listed.
    static std::string sinkState(const std::string& sink)
    {
        for (const std::string& line : splitLines(runCommand("pactl list short sinks", environment).out)) {
            size_t nameStart = line.find('\t');
            if (nameStart == std::string::npos || line.compare(nameStart + 1, sink.size() + 1, sink + "\t") != 0) continue;
            return line.substr(line.rfind('\t') + 1);
        }
        return "";
    }
    static void stopTone()
    {
        if (player > 0) kill(player, SIGTERM);
        for (int i = 0; i < 100 && player > 0 && !processGone(player); i++) usleep(20000);
        player = 0;
    }
    void TearDown() override { stopTone(); }
    static std::string folder, environment, missing;
    static std::vector<pid_t> processes;
    static pid_t player;
    static std::string problem;
};

template <typename Server> std::string Capture<Server>::folder;
template <typename Server> std::string Capture<Server>::environment;
template <typename Server> std::string Capture<Server>::missing;
template <typename Server> std::vector<pid_t> Capture<Server>::processes;
template <typename Server> pid_t Capture<Server>::player;
template <typename Server> std::string Capture<Server>::problem;

struct ServerNames {
    template <typename Server>
    static std::string GetName(int) { return Server::name; }
};
using Servers = ::testing::Types<PulseAudio, PipeWire>;
TYPED_TEST_SUITE(Capture, Servers, ServerNames);

TYPED_TEST(Capture, WhatTheDefaultOutputPlaysIsSeen)
{
    this->playTone("speakers");
    // A null sink delivers its monitor's first samples up to a second or two late (it sleeps a
    // whole block of its own first): 4 s leave time for the tone to be seen.
    CommandResult heard = runCommand(vorthane("play --capture --duration 4"), this->environment);
    ASSERT_EQ(heard.exitCode, 0) << heard.err;
    EXPECT_EQ(keyValue(heard.out, "capture_device"), "speakers.monitor");
    EXPECT_NEAR(atof(keyValue(heard.out, "capture_peak").c_str()), 0.5, TypeParam::peakTolerance) << heard.out;
    EXPECT_EQ(keyValue(heard.out, "frames_drawn"), "240");
    EXPECT_NE(heard.err.find("capturing what 'Speakers' plays (device speakers.monitor)"), std::string::npos) << heard.err;
    EXPECT_EQ(heard.err.find("silence"), std::string::npos) << heard.err;
}

// The sample frames of a recording (stereo float) that hold the song (never below 0.25; a
// resampler's ringing at its edges stays under half that), and how many silent frames follow
// the last of them.
static void countSound(const std::string& path, long* sounding, long* silentAfter)
{
    std::string bytes = readFile(path);
    *sounding = *silentAfter = 0;
    for (size_t at = 0; at + 2 * sizeof(float) <= bytes.size(); at += 2 * sizeof(float)) {
        float left, right;
        memcpy(&left, bytes.data() + at, sizeof left);
        memcpy(&right, bytes.data() + at + sizeof left, sizeof right);
        bool song = fabsf(left) >= 0.125f && fabsf(right) >= 0.125f;
        *sounding += song ? 1 : 0;
        *silentAfter = song ? 0 : *silentAfter + 1;
    }
}

TYPED_TEST(Capture, APlayedSongReachesTheOutputWhole)
{
    // Played through SDL to the server's default output, the song (never silent) is recorded
    // off that output's monitor: all of it, even when the offset has the picture reach the
    // song's end seconds before the sound. Within 5 ms: PipeWire resamples, and rings at the
    // edges.
    std::string song = this->folder + "/song.wav", recording = this->folder + "/heard.raw";
    ASSERT_TRUE(makeSound(song, "0.5+0.25*sin(2*PI*110*t)|0.5+0.25*sin(2*PI*110*t)", 44100, 1.0));
    for (const char* offset : {"0", "-2000"}) {
        SCOPED_TRACE(offset);
        pid_t recorder = atoi(runCommand("parec --device=speakers.monitor --format=float32le --rate=44100 --channels=2 --latency-msec=20 > " +
                                             shellQuoted(recording) + " 2> /dev/null & echo $!",
                                         this->environment)
                                  .out.c_str());
        ASSERT_TRUE(waitFor({recorder}, [&] { return !runCommand("pactl list short source-outputs", this->environment).out.empty(); }));
        CommandResult played = runCommand(vorthane("play " + shellQuoted(song) + " --offset " + offset),
                                          this->environment + " SDL_AUDIODRIVER=pulseaudio");
        EXPECT_EQ(played.exitCode, 0) << played.err;
        EXPECT_EQ(keyValue(played.out, "ended"), "song-end") << played.out;
        // The monitor gives what the sink played a little later: until the song is followed by
        // half a second of silence.
        long sounding = 0, silentAfter = 0;
        waitFor({recorder}, [&] {
            countSound(recording, &sounding, &silentAfter);
            return sounding > 0 && silentAfter >= 22050;
        });
        kill(recorder, SIGTERM);
        for (int i = 0; i < 100 && !processGone(recorder); i++) usleep(20000);
        EXPECT_NEAR(sounding, 44100, 220) << "the recording holds " << sounding << " frames of the song";
    }
}

// The loudest the video's sound gets, in dB of full scale (ffmpeg's volumedetect).
static double loudestDecibels(const std::string& movie)
{
    std::string said = runCommand("ffmpeg -nostdin -i " + shellQuoted(movie) + " -map 0:a -af volumedetect -f null -").err;
    size_t at = said.find("max_volume: ");
    return at == std::string::npos ? -1000 : atof(said.c_str() + at + 12);
}

// A render of the capture records in real time until --duration or a signal ends it, and keeps
// its video whole with what was heard.
TYPED_TEST(Capture, ARenderRecordsWhatTheDefaultOutputPlays)
{
    this->playTone("speakers");
    std::string timed = this->folder + "/timed.mp4", stopped = this->folder + "/stopped.mp4";
    CommandResult rendered = runCommand(vorthane("render --capture --duration 3 -o " + shellQuoted(timed)), this->environment);
    ASSERT_EQ(rendered.exitCode, 0) << rendered.err;
    EXPECT_NE(rendered.err.find("capturing what 'Speakers' plays"), std::string::npos) << rendered.err;
    EXPECT_EQ(keyValue(rendered.out, "frames_written"), "180");
    EXPECT_EQ(probeFields(timed, "-select_streams v:0", "stream=nb_frames")["nb_frames"], "180");
    // The tone at half of full scale (-6 dB): heard, not silence.
    EXPECT_GT(loudestDecibels(timed), -12) << "the video's sound is not the tone played";

    // In the background the shell leaves SIGINT ignored: SIGTERM stands for Ctrl-C.
    std::string log = this->folder + "/stopped.out";
    pid_t render = atoi(runCommand(vorthane("render --capture -o " + shellQuoted(stopped)) + " > " + shellQuoted(log) +
                                       " 2>&1 & echo $!", this->environment)
                            .out.c_str());
    ASSERT_GT(render, 0);
    ASSERT_TRUE(waitFor({render}, [&] {
        for (const std::string& line : splitLines(readFile(log)))
            if (line.rfind("progress=", 0) == 0 && atol(keyValue(line, "frame").c_str()) >= 120) return true;
        return false;
    })) << readFile(log);
    kill(render, SIGTERM);
    for (int i = 0; i < 600 && !processGone(render); i++) usleep(50000);
    ASSERT_TRUE(processGone(render));
    std::string said = readFile(log);
    EXPECT_NE(said.find("stopped; the"), std::string::npos) << said;
    EXPECT_EQ(keyValue(said, "ended"), "interrupted");
    EXPECT_EQ(probeFields(stopped, "-select_streams v:0", "stream=nb_frames")["nb_frames"], keyValue(said, "frames_written"));
    EXPECT_GT(loudestDecibels(stopped), -12);
}

TYPED_TEST(Capture, SilenceIsWarnedAbout)
{
    // Nothing plays into the studio: its monitor gives silence (or, while the sink sleeps,
    // nothing at all, which the run takes as silence too).
    CommandResult silent = runCommand(vorthane("play --capture studio.monitor --duration 2 --silence-warning 1"), this->environment);
    ASSERT_EQ(silent.exitCode, 0) << silent.err;
    EXPECT_EQ(keyValue(silent.out, "capture_peak"), "0.0000");
    EXPECT_NE(silent.err.find("studio.monitor has given nothing but silence for 1 s"), std::string::npos) << silent.err;
}

TYPED_TEST(Capture, NamedAndDefaultInputsWork)
{
    // The tone goes to the studio only: the default output's monitor hears nothing of it.
    struct Case { const char* asked; const char* opened; const char* says; } cases[] = {
        {"mic", "vmic", "capturing the input 'Microphone'"},
        {"vmic", "vmic", "capturing the input"},
        {"studio.monitor", "studio.monitor", "capturing what 'Studio' plays (device studio.monitor)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        this->playTone("studio");
        CommandResult heard = runCommand(vorthane(std::string("play --capture ") + c.asked + " --duration 4"), this->environment);
        ASSERT_EQ(heard.exitCode, 0) << heard.err;
        EXPECT_EQ(keyValue(heard.out, "capture_device"), c.opened);
        EXPECT_NEAR(atof(keyValue(heard.out, "capture_peak").c_str()), 0.5, TypeParam::peakTolerance) << heard.out;
        EXPECT_NE(heard.err.find(c.says), std::string::npos) << heard.err;
        // The tone ends here, before the next case plays its own.
        this->stopTone();
    }
    CommandResult unknown = runCommand(vorthane("play --capture nosuchdevice --duration 1"), this->environment);
    EXPECT_EQ(unknown.exitCode, 5);
    EXPECT_NE(unknown.err.find("no capture device 'nosuchdevice'"), std::string::npos) << unknown.err;
    EXPECT_EQ(splitLines(unknown.err).size(), 1u) << unknown.err;
}

// One row of --list-devices: the name --capture takes, the description, the default mark.
struct ListedDevice {
    std::string name, description, mark;
    bool output;
};

static std::vector<ListedDevice> listedDevices(const std::string& text)
{
    std::vector<ListedDevice> devices;
    bool outputs = false;
    for (const std::string& line : splitLines(text)) {
        if (line.rfind("outputs to watch", 0) == 0) outputs = true;
        if (line.rfind("inputs (", 0) == 0) outputs = false;
        if (line.rfind("  ", 0) != 0 || line == "  (none)") continue;
        ListedDevice device;
        device.output = outputs;
        size_t nameEnd = line.find(' ', 2), descriptionStart = line.find_first_not_of(' ', nameEnd);
        device.name = line.substr(2, nameEnd - 2);
        size_t mark = line.find("  [", descriptionStart);
        device.description = line.substr(descriptionStart, mark == std::string::npos ? std::string::npos : mark - descriptionStart);
        if (mark != std::string::npos) device.mark = line.substr(mark + 2);
        devices.push_back(device);
    }
    return devices;
}

TYPED_TEST(Capture, DevicesAreListedAsOutputsToWatchAndInputs)
{
    // An output is listed as the desktop names it (the sink, not its monitor).
    CommandResult listed = runCommand(vorthane("play --list-devices"), this->environment);
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    ASSERT_NE(listed.out.find("outputs to watch"), std::string::npos) << listed.out;
    ASSERT_NE(listed.out.find("inputs ("), std::string::npos) << listed.out;
    std::vector<ListedDevice> devices = listedDevices(listed.out);
    struct Row { const char* name; const char* description; const char* mark; bool output; } expected[] = {
        {"speakers", "Speakers", "[default: play --capture]", true},
        {"studio", "Studio", "", true},
        {"vmic", "Microphone", "[default: play --capture mic]", false},
    };
    ASSERT_EQ(devices.size(), sizeof expected / sizeof expected[0]) << listed.out;
    for (size_t i = 0; i < devices.size(); i++) {
        EXPECT_EQ(devices[i].name, expected[i].name) << listed.out;
        EXPECT_EQ(devices[i].description, expected[i].description) << listed.out;
        EXPECT_EQ(devices[i].mark, expected[i].mark) << listed.out;
        EXPECT_EQ(devices[i].output, expected[i].output) << listed.out;
    }
}

TYPED_TEST(Capture, EveryNameTheListPrintsCaptures)
{
    // Each name and each description the list prints opens its device: for an output, what it
    // plays (its monitor). The monitor's own names, which the server gives, still do too.
    CommandResult listed = runCommand(vorthane("play --list-devices"), this->environment);
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    std::vector<std::pair<std::string, std::string>> asked;   // the name given, the device opened
    for (const ListedDevice& device : listedDevices(listed.out)) {
        std::string opened = device.output ? device.name + ".monitor" : device.name;
        asked.push_back({device.name, opened});
        asked.push_back({device.description, opened});
    }
    ASSERT_EQ(asked.size(), 6u) << listed.out;
    asked.push_back({"speakers.monitor", "speakers.monitor"});
    asked.push_back({"Monitor of Studio", "studio.monitor"});
    for (const auto& name : asked) {
        SCOPED_TRACE(name.first);
        CommandResult heard = runCommand(vorthane("play --capture " + shellQuoted(name.first) + " --duration 0.2"), this->environment);
        EXPECT_EQ(heard.exitCode, 0) << heard.err;
        EXPECT_EQ(keyValue(heard.out, "capture_device"), name.second) << heard.out;
    }
}

// No server of either kind: the same plain message.
TEST(CaptureWithoutServer, SaysSo)
{
    std::string folder = makeScratchFolder("capture-none");
    std::string nowhere = "PULSE_SERVER=" + shellQuoted("unix:" + folder + "/no-server") + " XDG_RUNTIME_DIR=" + shellQuoted(folder) +
                          " SDL_VIDEODRIVER=dummy";
    for (const char* args : {"play --capture --duration 1", "play --capture mic --duration 1", "play --list-devices"}) {
        CommandResult result = runCommand(vorthane(args), nowhere);
        EXPECT_EQ(result.exitCode, 5) << args;
        EXPECT_NE(result.err.find("no sound server (PulseAudio or PipeWire)"), std::string::npos) << result.err;
        EXPECT_EQ(splitLines(result.err).size(), 1u) << result.err;
    }
    removeTree(folder);
}

// A server that takes the connection and never answers (a socket nobody accepts on): libpulse
// would wait half a minute; Ctrl-C or SIGTERM ends the wait at once, as it ends a play.
TEST(CaptureWithoutServer, ASignalEndsTheWaitForAServerThatDoesNotAnswer)
{
    std::string folder = makeScratchFolder("capture-mute");
    std::string socketPath = folder + "/native";
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    memcpy(address.sun_path, socketPath.c_str(), socketPath.size());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 16), 0);
    std::string mute = "PULSE_SERVER=" + shellQuoted("unix:" + socketPath) + " XDG_RUNTIME_DIR=" + shellQuoted(folder) +
                       " SDL_VIDEODRIVER=dummy";
    struct Case { const char* args; const char* says; const char* ended; } cases[] = {
        {"play --capture --duration 1", "stopped by a signal at frame 0", "interrupted"},
        {"play --list-devices", "stopped by a signal before the sound server told its devices", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // SIGTERM after a second, to the player alone (--foreground: not again to its process
        // group, whose second signal could land after the player's handler is put back); a player
        // still waiting 5 s later is killed, and fails here.
        CommandResult result = runCommand("timeout --foreground --preserve-status -s TERM -k 5 1 " + vorthane(c.args), mute);
        EXPECT_EQ(result.exitCode, 130) << result.err;
        EXPECT_EQ(result.err, std::string("vorthane: ") + c.says + "\n");
        EXPECT_EQ(keyValue(result.out, "ended"), c.ended) << result.out;
    }
    close(listener);
    removeTree(folder);
}
