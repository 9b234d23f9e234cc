// The player with no display: SDL's silent fallback driver must not pass for a display.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "module_copy.h"

struct Outcome {
    int exitCode;
    std::string err;
};

static Outcome runPlayer(const std::string& environment, const std::string& arguments, const std::string& folder)
{
    std::string errPath = folder + "/err.txt";
    std::string command = "env " + environment + " " + VORTHANE_PROGRAM + " " + arguments + " >/dev/null 2>" + errPath;
    int status = system(command.c_str());
    Outcome outcome = {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ""};
    if (FILE* file = fopen(errPath.c_str(), "r")) {
        char buffer[4096];
        size_t got = fread(buffer, 1, sizeof buffer, file);
        outcome.err.assign(buffer, got);
        fclose(file);
    }
    return outcome;
}

TEST(PlayerFaults, LivePlayWithNoDisplayAndNoDriverNamedSaysSo)
{
    std::string folder = freshFolder("player");
    ASSERT_FALSE(folder.empty());
    // No X or Wayland display, no driver named: SDL starts its offscreen driver on its own.
    // Without XDG_RUNTIME_DIR, Wayland's client library, probed by SDL, complains on stderr
    // of its own; the player's line must be all there is.
    for (std::string runtime : {std::string("-u XDG_RUNTIME_DIR"), "XDG_RUNTIME_DIR=" + folder}) {
        SCOPED_TRACE(runtime);
        Outcome outcome = runPlayer("-u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER " + runtime +
                                        " SDL_AUDIODRIVER=dummy LSAN_OPTIONS=suppressions=" + SYSTEM_LEAKS_FILE,
                                    "play --duration 1", folder);
        EXPECT_EQ(outcome.exitCode, 5) << outcome.err;
        EXPECT_EQ(outcome.err.rfind("vorthane: no display to show the picture on", 0), 0u) << outcome.err;
        EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << outcome.err;
    }
    removeTree(folder);
}
