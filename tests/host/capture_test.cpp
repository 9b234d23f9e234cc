// Capture through the desktop's sound server, against a private PulseAudio daemon the suite
// starts itself (its own runtime folder, null sinks, no hardware, no user session): what the
// default output plays is seen, silence is warned about, a named input and the default input
// ("mic") work, the devices are listed as outputs and inputs, and without a server it says so.
#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

#include "test_support.h"

static std::string vorthane(const std::string& args) { return shellQuoted(vorthaneProgram()) + " " + args; }

class Capture : public ::testing::Test {
protected:
    // The server: "speakers" the default output, "studio" another output, and "vmic" an input
    // (a virtual source fed by the studio's monitor) as the default input.
    static void SetUpTestSuite()
    {
        folder = makeScratchFolder("capture");
        std::string runtime = folder + "/run";
        ASSERT_EQ(runCommand("mkdir -m 700 " + shellQuoted(runtime)).exitCode, 0);
        environment = "HOME=" + shellQuoted(folder) + " XDG_RUNTIME_DIR=" + shellQuoted(runtime) +
                      " PULSE_RUNTIME_PATH=" + shellQuoted(runtime + "/pulse") + " PULSE_SERVER=" +
                      shellQuoted("unix:" + runtime + "/pulse/native") + " SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=nosuchdriver";
        ASSERT_EQ(runCommand("command -v pulseaudio && command -v paplay && command -v pactl").exitCode, 0)
            << "pulseaudio and pulseaudio-utils are needed (scripts/packages/sound.txt; scripts/setup.sh installs them)";
        CommandResult started = runCommand(
            "pulseaudio --daemonize=no --exit-idle-time=-1 --use-pid-file=no -n --load='module-native-protocol-unix' "
            "--load='module-null-sink sink_name=speakers' --load='module-null-sink sink_name=studio' "
            "--load='module-virtual-source source_name=vmic master=studio.monitor' > " + shellQuoted(folder + "/server.log") +
                " 2>&1 & echo $!",
            environment);
        server = atoi(started.out.c_str());
        bool up = false;
        for (int i = 0; i < 200 && !up && server > 0 && kill(server, 0) == 0; i++) {
            up = runCommand("pactl info > /dev/null 2>&1", environment).exitCode == 0;
            if (!up) usleep(50000);
        }
        ASSERT_TRUE(up) << "the private sound server did not start:\n" << readFile(folder + "/server.log");
        ASSERT_EQ(runCommand("pactl set-default-sink speakers", environment).exitCode, 0);
        ASSERT_EQ(runCommand("pactl set-default-source vmic", environment).exitCode, 0);
        std::string tone = folder + "/tone.wav";
        ASSERT_TRUE(makeSound(tone, "0.5*sin(2*PI*200*t)|0.5*sin(2*PI*200*t)", 44100, 8, "-c:a pcm_s16le"));
    }
    static void TearDownTestSuite()
    {
        if (server > 0) {
            kill(server, SIGTERM);
            for (int i = 0; i < 100 && kill(server, 0) == 0; i++) usleep(50000);
        }
        removeTree(folder);
    }
    // Plays the tone into `sink` in the background: stopped by stopTone, or with the server.
    static void playTone(const std::string& sink)
    {
        CommandResult started = runCommand(environment + " paplay --device=" + sink + " " + shellQuoted(folder + "/tone.wav") +
                                           " > /dev/null 2>&1 & echo $!");
        player = atoi(started.out.c_str());
    }
    static void stopTone()
    {
        if (player > 0) kill(player, SIGTERM);
        for (int i = 0; i < 100 && player > 0 && kill(player, 0) == 0; i++) usleep(20000);
        player = 0;
    }
    void TearDown() override { stopTone(); }
    static std::string folder, environment;
    static pid_t server, player;
};

std::string Capture::folder, Capture::environment;
pid_t Capture::server, Capture::player;

TEST_F(Capture, WhatTheDefaultOutputPlaysIsSeen)
{
    playTone("speakers");
    // A null sink delivers its monitor's first samples up to a second or two late (it sleeps a
    // whole block of its own first): 4 s leave time for the tone to be seen.
    CommandResult heard = runCommand(vorthane("play --capture --duration 4"), environment);
    ASSERT_EQ(heard.exitCode, 0) << heard.err;
    EXPECT_EQ(keyValue(heard.out, "capture_device"), "speakers.monitor");
    EXPECT_NEAR(atof(keyValue(heard.out, "capture_peak").c_str()), 0.5, 0.01) << heard.out;
    EXPECT_EQ(keyValue(heard.out, "frames_drawn"), "240");
    EXPECT_NE(heard.err.find("capturing what 'Null Output' plays (device speakers.monitor)"), std::string::npos) << heard.err;
    EXPECT_EQ(heard.err.find("silence"), std::string::npos) << heard.err;
}

TEST_F(Capture, SilenceIsWarnedAbout)
{
    // Nothing plays into the studio: its monitor gives silence (or, while the sink sleeps,
    // nothing at all, which the run takes as silence too).
    CommandResult silent = runCommand(vorthane("play --capture studio.monitor --duration 2 --silence-warning 1"), environment);
    ASSERT_EQ(silent.exitCode, 0) << silent.err;
    EXPECT_EQ(keyValue(silent.out, "capture_peak"), "0.0000");
    EXPECT_NE(silent.err.find("studio.monitor has given nothing but silence for 1 s"), std::string::npos) << silent.err;
}

TEST_F(Capture, NamedAndDefaultInputsWork)
{
    // The tone goes to the studio only: the default output's monitor hears nothing of it.
    struct Case { const char* asked; const char* opened; const char* says; } cases[] = {
        {"mic", "vmic", "capturing the input 'Virtual Source vmic"},
        {"vmic", "vmic", "capturing the input"},
        {"studio.monitor", "studio.monitor", "capturing what 'Null Output' plays (device studio.monitor)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        playTone("studio");
        CommandResult heard = runCommand(vorthane(std::string("play --capture ") + c.asked + " --duration 4"), environment);
        ASSERT_EQ(heard.exitCode, 0) << heard.err;
        EXPECT_EQ(keyValue(heard.out, "capture_device"), c.opened);
        EXPECT_NEAR(atof(keyValue(heard.out, "capture_peak").c_str()), 0.5, 0.01) << heard.out;
        EXPECT_NE(heard.err.find(c.says), std::string::npos) << heard.err;
        // The tone lasts 8 s: it ends here, before the next case plays its own.
        stopTone();
    }
    CommandResult unknown = runCommand(vorthane("play --capture nosuchdevice --duration 1"), environment);
    EXPECT_EQ(unknown.exitCode, 5);
    EXPECT_NE(unknown.err.find("no capture device 'nosuchdevice'"), std::string::npos) << unknown.err;
    EXPECT_EQ(splitLines(unknown.err).size(), 1u) << unknown.err;
}

TEST_F(Capture, DevicesAreListedAsOutputsToWatchAndInputs)
{
    CommandResult listed = runCommand(vorthane("play --list-devices"), environment);
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    std::string text = listed.out;
    size_t outputs = text.find("outputs to watch"), inputs = text.find("inputs (");
    ASSERT_NE(outputs, std::string::npos) << text;
    ASSERT_NE(inputs, std::string::npos) << text;
    std::string outputPart = text.substr(outputs, inputs - outputs), inputPart = text.substr(inputs);
    EXPECT_NE(outputPart.find("speakers.monitor"), std::string::npos) << text;
    EXPECT_NE(outputPart.find("studio.monitor"), std::string::npos) << text;
    EXPECT_NE(outputPart.find("[default: play --capture]"), std::string::npos) << text;
    EXPECT_EQ(outputPart.find("vmic"), std::string::npos) << text;
    EXPECT_NE(inputPart.find("vmic"), std::string::npos) << text;
    EXPECT_NE(inputPart.find("[default: play --capture mic]"), std::string::npos) << text;
    EXPECT_EQ(inputPart.find(".monitor"), std::string::npos) << text;
}

TEST_F(Capture, WithoutASoundServerItSaysSo)
{
    std::string nowhere = "PULSE_SERVER=" + shellQuoted("unix:" + folder + "/no-server") + " XDG_RUNTIME_DIR=" + shellQuoted(folder) +
                          " SDL_VIDEODRIVER=dummy";
    for (const char* args : {"play --capture --duration 1", "play --capture mic --duration 1", "play --list-devices"}) {
        CommandResult result = runCommand(vorthane(args), nowhere);
        EXPECT_EQ(result.exitCode, 5) << args;
        EXPECT_NE(result.err.find("no sound server (PulseAudio or PipeWire)"), std::string::npos) << result.err;
        EXPECT_EQ(splitLines(result.err).size(), 1u) << result.err;
    }
}
