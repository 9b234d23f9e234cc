// The live player under a virtual display (Xvfb, started here) with SDL's dummy audio driver: a
// key press in the control window ends it, and without a display or sound device it says so.
// (Capture goes through the sound server: capture_test.cpp.)
#include <gtest/gtest.h>

#include <csignal>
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
    EXPECT_GT(atoi(keyValue(out, "frames_drawn").c_str()), 10);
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
