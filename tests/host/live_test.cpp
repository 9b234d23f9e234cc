// The live player under a virtual display (Xvfb, started here) with SDL's dummy audio driver: a
// key press in the control window ends it, and without a display or sound device it says so.
// With SDL's disk driver (a device with a real clock, writing what it plays to a file): every
// sample of the song is played whatever the offset, and Ctrl-C or SIGTERM stops the play.
// (Capture goes through the sound server: capture_test.cpp.)
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support.h"

static std::string vorthane(const std::string& args) { return shellQuoted(vorthaneProgram()) + " " + args; }

class Live : public ::testing::Test {
protected:
    void SetUp() override { folder = makeScratchFolder(::testing::UnitTest::GetInstance()->current_test_info()->name()); }
    void TearDown() override
    {
        if (xvfb > 0) kill(xvfb, SIGTERM);
        removeTree(folder);
    }
    // Starts Xvfb on a display number it picks itself (-displayfd), so that runs side by side
    // never share a server, and waits until it answers. Empty when it is there and answering;
    // otherwise why not.
    std::string startDisplay()
    {
        if (runCommand("command -v Xvfb > /dev/null && command -v xdotool").exitCode != 0) return "Xvfb or xdotool is not installed";
        std::string numberFile = folder + "/display";
        CommandResult started = runCommand("Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3> " + shellQuoted(numberFile) +
                                           " > /dev/null 2>&1 & echo $!");
        xvfb = atoi(started.out.c_str());
        for (int i = 0; i < 600; i++) {
            std::string number = readFile(numberFile);
            if (!number.empty() && number.back() == '\n') {
                display = ":" + number.substr(0, number.size() - 1);
                if (runCommand("xdotool getdisplaygeometry", "DISPLAY=" + display).exitCode == 0) return "";
            }
            if (xvfb <= 0 || kill(xvfb, 0) != 0) return "Xvfb did not start";
            usleep(50000);
        }
        return "Xvfb did not answer within 30 s";
    }
    // Runs vorthane in the background; finished() tells when it has ended.
    void startPlayer(const std::string& args, const std::string& environment)
    {
        std::string command = "( " + environment + " " + vorthane(args) + " > " + shellQuoted(folder + "/out") + " 2> " +
                              shellQuoted(folder + "/err") + " < /dev/null; echo $? > " + shellQuoted(folder + "/rc") + " ) &";
        ASSERT_EQ(system(command.c_str()), 0);
    }
    bool finished() { return fileExists(folder + "/rc") && !readFile(folder + "/rc").empty(); }
    bool waitForEnd(double seconds)
    {
        for (int i = 0; i < seconds * 20; i++) {
            if (finished()) return true;
            usleep(50000);
        }
        return false;
    }
    std::string folder, display;
    pid_t xvfb = 0;
};

TEST_F(Live, KeyPressInTheControlWindowEndsThePlay)
{
    std::string displayProblem = startDisplay();
    if (displayProblem == "Xvfb or xdotool is not installed") GTEST_SKIP() << displayProblem;
    ASSERT_EQ(displayProblem, "");
    // SDL loads its X11 client libraries itself and unloads them at SDL_Quit; LeakSanitizer then
    // sees their few small leaks in nameless modules, which no suppression can name. For this one
    // run under a real X server the leak check is off; the other runs keep it.
    startPlayer("play --duration 30", "DISPLAY=" + display + " SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0");
    // The module's control window appears on the desktop as a window titled "Vorthane". On a
    // loaded machine the player's start (SDL, the module, the song) can take a while; a player
    // that has already ended will not show it, so the wait stops there and says why.
    CommandResult found;
    for (int i = 0; i < 600 && !finished(); i++) {
        found = runCommand("xdotool search --onlyvisible --name '^Vorthane$'", "DISPLAY=" + display);
        if (found.exitCode == 0 && !found.out.empty()) break;
        usleep(50000);
    }
    ASSERT_FALSE(found.out.empty()) << "no control window; the player " << (finished() ? "ended with " + readFile(folder + "/rc") : "runs")
                                    << "\n" << readFile(folder + "/err") << readFile(folder + "/out");
    std::string window = splitLines(found.out).front();
    CommandResult geometry = runCommand("xdotool getwindowgeometry " + window, "DISPLAY=" + display);
    EXPECT_NE(geometry.out.find("288x256"), std::string::npos) << geometry.out;
    usleep(500000);
    // Dragging the window on the desktop moves the module's window with it.
    runCommand("xdotool windowmove --sync " + window + " 300 200", "DISPLAY=" + display);
    usleep(300000);
    // The press ends the run at once; the release may find the window gone (xdotool then fails),
    // and whether it still reaches the host depends on that race, so neither is asserted here.
    runCommand("xdotool key --window " + window + " space", "DISPLAY=" + display);
    ASSERT_TRUE(waitForEnd(10)) << "the key press did not end the play";
    std::string out = readFile(folder + "/out");
    EXPECT_EQ(readFile(folder + "/rc"), "0\n") << readFile(folder + "/err");
    EXPECT_EQ(keyValue(out, "ended"), "quit-message") << out;
    // It was drawing when the key ended it; how many frames depends on the build and the load
    // (54 in the second or so before the key here, 17 under the sanitizers, 4 under the
    // sanitizers on a loaded machine).
    EXPECT_GT(atoi(keyValue(out, "frames_drawn").c_str()), 0) << out;
    EXPECT_EQ(keyValue(out, "control_window"), "300,200,588,456") << out;
}

TEST_F(Live, WithoutDisplayOrSoundItSaysSoAndSuggestsRender)
{
    struct Case { const char* environment; const char* says; } cases[] = {
        {"DISPLAY= WAYLAND_DISPLAY= SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy", "no display"},
        {"SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=nosuchdriver", "audio"},
    };
    for (const Case& c : cases) {
        CommandResult result = runCommand(vorthane("play --duration 1"), c.environment);
        EXPECT_EQ(result.exitCode, 5) << c.environment << "\n" << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("vorthane render"), std::string::npos) << result.err;
        EXPECT_EQ(splitLines(result.err).size(), 1u) << result.err;
    }
}

// SDL's disk driver plays in real time into a file: a device with a true clock, no hardware.
static const char diskPlayback[] = "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null";

// The sample frames of sound that reached SDL's disk device, in the file it wrote (stereo
// float): those not silent, since the device plays silence while paused and after the queue.
static long heardFrames(const std::string& path)
{
    std::string bytes = readFile(path);
    long heard = 0;
    for (size_t at = 0; at + 2 * sizeof(float) <= bytes.size(); at += 2 * sizeof(float)) {
        float left, right;
        memcpy(&left, bytes.data() + at, sizeof left);
        memcpy(&right, bytes.data() + at + sizeof left, sizeof right);
        if (left != 0.0f || right != 0.0f) heard++;
    }
    return heard;
}

TEST_F(Live, PlayEndsWhenTheLastSampleHasBeenHeardWhateverTheOffset)
{
    // A song never silent, so every one of its samples that reached the device can be counted.
    // A negative offset shows the picture ahead of the sound, so the frames reach the song's
    // end (or the --duration limit) first; the device must still play the rest. A positive one
    // holds the picture back: the frames after the sound's end fall due on the wall clock.
    std::string song = folder + "/song.wav";
    ASSERT_TRUE(makeSound(song, "0.5+0.25*sin(2*PI*110*t)|0.5+0.25*sin(2*PI*110*t)", 44100, 1.0));
    struct Case { const char* args; long frames; const char* ended; const char* drawn; } cases[] = {
        {"--offset 0", 44100, "song-end", "60"},
        {"--offset -100", 44100, "song-end", "60"},
        {"--offset -500", 44100, "song-end", "60"},
        {"--offset -2000", 44100, "song-end", "60"},
        {"--offset 100", 44100, "song-end", "60"},
        {"--offset 1500", 44100, "song-end", "60"},
        {"--offset -500 --duration 0.5", 22050, "frame-limit", "30"},
        {"--offset 0 --duration 0.5", 22050, "frame-limit", "30"},
        {"--offset 500 --duration 0.5", 22050, "frame-limit", "30"},
    };
    std::string played = folder + "/played.raw";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        CommandResult result = runCommand("timeout 30 " + vorthane("play " + shellQuoted(song) + " " + c.args),
                                          "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + shellQuoted(played));
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(keyValue(result.out, "ended"), c.ended) << result.out;
        EXPECT_EQ(keyValue(result.out, "frames_drawn"), c.drawn) << result.out;
        // Within a millisecond: nothing cut off the end, and nothing past --duration.
        EXPECT_NEAR(heardFrames(played), c.frames, 44);
    }
}

// Starts the program with SIGINT and SIGTERM at their defaults (a shell's background job would
// have SIGINT ignored), stdout and stderr to files; returns its pid.
static pid_t startWithDefaultSignals(const std::string& command, const std::string& out, const std::string& err)
{
    pid_t child = fork();
    if (child == 0) {
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(outFd, STDOUT_FILENO);
        dup2(errFd, STDERR_FILENO);
        execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), (char*)nullptr);
        _exit(127);
    }
    return child;
}

TEST_F(Live, CtrlCAndSigtermStopThePlayWith130)
{
    // During the frames, and during the wait at the end for the sound to be heard: at an offset
    // of -6 s every frame of the 4 s song falls due at once, and the play then waits on the
    // device (a signal ignored there would let it end at the song's end, with 0).
    std::string song = folder + "/song.wav";
    ASSERT_TRUE(makeSound(song, "0.5*sin(2*PI*110*t)", 44100, 4.0));
    struct Case { std::string args; int signalNumber; } cases[] = {
        {"play --duration 20", SIGINT},
        {"play --duration 20", SIGTERM},
        {"play " + shellQuoted(song) + " --offset -6000", SIGINT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args + ", signal " + std::to_string(c.signalNumber));
        std::string out = folder + "/out", err = folder + "/err";
        pid_t player = startWithDefaultSignals(std::string("env ") + diskPlayback + " " + vorthane(c.args), out, err);
        // Once the first progress of the play shows, the loop is running.
        usleep(2500000);
        kill(player, c.signalNumber);
        int status = 0;
        waitpid(player, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << "the signal killed the player";
        EXPECT_EQ(WEXITSTATUS(status), 130) << readFile(err);
        EXPECT_EQ(keyValue(readFile(out), "ended"), "interrupted") << readFile(out);
        EXPECT_NE(readFile(err).find("stopped by a signal"), std::string::npos) << readFile(err);
    }
}

TEST_F(Live, NoSoundDeviceIsOneLineThatNamesTheSong)
{
    // With ALSA and no sound card, alsa-lib prints its own lines while SDL probes; the player's
    // one line is all the user sees, and its hint renders the song the user gave. Card 97 lies
    // past the 32 cards a kernel's ALSA numbers by default, so a play that starts is a fault.
    std::string song = folder + "/song.wav";
    ASSERT_TRUE(makeSound(song, "0.5*sin(2*PI*110*t)", 44100, 1.0));
    CommandResult result = runCommand(vorthane("play " + shellQuoted(song) + " --duration 0.2"),
                                      "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=alsa AUDIODEV=hw:97");
    EXPECT_EQ(result.exitCode, 5) << result.err;
    EXPECT_EQ(splitLines(result.err).size(), 1u) << result.err;
    EXPECT_NE(result.err.find("vorthane render '" + song + "' -o out.mp4"), std::string::npos) << result.err;
}
