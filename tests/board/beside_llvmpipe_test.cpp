// bench/board/beside_llvmpipe.sh reads frames a second from Google Benchmark's counters in
// every unit they are printed in, and from mesa_scene's plain figure; an output without a
// figure it can read fails the run rather than giving a ratio of nothing.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <string>

namespace {

struct Read {
    int exitCode;
    std::string figure;
};

Read readFps(const std::string& output)
{
    char path[] = "/tmp/beside_llvmpipe_test.XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    FILE* f = fdopen(fd, "w");
    fputs(output.c_str(), f);
    fclose(f);
    std::string command = std::string(BOARD_BESIDE_SCRIPT) + " --read-fps < " + path + " 2>/dev/null";
    FILE* p = popen(command.c_str(), "r");
    Read r{-1, ""};
    char line[128];
    while (p != nullptr && fgets(line, sizeof line, p) != nullptr) r.figure += line;
    int status = p != nullptr ? pclose(p) : -1;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    unlink(path);
    if (!r.figure.empty() && r.figure.back() == '\n') r.figure.pop_back();
    return r;
}

} // namespace

TEST(BesideLlvmpipe, ReadsEveryUnitAndRefusesWhatItCannotRead)
{
    struct Case {
        const char* output;
        const char* figure; // null: the read fails
    } cases[] = {
        {"moduleFrame/1/real_time 463 us 463 us 6021 Mpix/s=837.5/s fps=2.16k/s pix/frame=397k", "2160"},
        {"moduleFrame/1/real_time fps=950.2/s", "950.2"},
        {"fps=1.25M/s", "1.25e+06"},
        {"fps=2Ki/s", "2048"},
        {"fps=500m/s", "0.5"},
        {"frames=500 seconds=1.3 fps=367.06 ms_per_frame=2.72", "367.06"},
        {"first fps=12/s\nsecond fps=99/s", "12"},
        {"fps=nan/s", nullptr},
        {"fps=/s", nullptr},
        {"fps=12q/s", nullptr},
        {"fps=0/s", nullptr},
        {"moduleFrame/1/real_time ERROR OCCURRED: 'the module did not start'", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        Read r = readFps(c.output);
        if (c.figure != nullptr) {
            EXPECT_EQ(r.exitCode, 0) << c.output;
            EXPECT_EQ(r.figure, c.figure) << c.output;
        } else {
            EXPECT_NE(r.exitCode, 0) << c.output << " read as " << r.figure;
            EXPECT_EQ(r.figure, "") << c.output;
        }
    }
}
