// Frames 1, 60 and 300 of the real module on the board, with its default textures and a fixed
// loud spectrum, hashed and compared with the committed table frame_hashes.txt. A change of
// output shows as a failing test and, once meant, as a diff of that table: run with
// VORTHANE_UPDATE_FRAME_HASHES=1 to rewrite it.
#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <string>

#include "board_fixture.h"
#include "module_driver.h"

namespace {

// FNV-1a, 64 bits, over the pixels as little-endian bytes, top row first.
uint64_t hashFrame(const Frame& frame)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint16_t p : frame) {
        for (int k = 0; k < 2; k++) {
            h ^= (p >> (8 * k)) & 0xFF;
            h *= 0x100000001b3ull;
        }
    }
    return h;
}

std::map<int, uint64_t> readTable(const char* path)
{
    std::map<int, uint64_t> table;
    FILE* f = fopen(path, "r");
    if (f == nullptr) return table;
    char line[256];
    while (fgets(line, sizeof line, f) != nullptr) {
        int frame = 0;
        unsigned long long hash = 0;
        if (line[0] != '#' && sscanf(line, "frame %d %llx", &frame, &hash) == 2) table[frame] = hash;
    }
    fclose(f);
    return table;
}

void writeTable(const char* path, const std::map<int, uint64_t>& hashes)
{
    FILE* f = fopen(path, "w");
    ASSERT_NE(f, nullptr) << "cannot write " << path;
    fprintf(f, "# FNV-1a 64 of the front buffer (640x480 RGB565, top row first) after the frame, real module,\n");
    fprintf(f, "# default textures, fixed loud spectrum. Rewrite with VORTHANE_UPDATE_FRAME_HASHES=1.\n");
    for (const auto& [frame, hash] : hashes) fprintf(f, "frame %d %016llx\n", frame, (unsigned long long)hash);
    fclose(f);
}

// The module's frames of n = 1..300, hashed at the frames the table holds.
std::map<int, uint64_t> moduleFrameHashes()
{
    // The module and its textures are built before this test: a module that does not start is a
    // fault, never a reason to pass.
    std::map<int, uint64_t> hashes;
    ModuleDriver driver;
    EXPECT_EQ(startModule(&driver), "");
    EXPECT_EQ(vboardDisplayOpen(), 1) << "the module opened no display";
    if (vboardDisplayOpen() != 1) return hashes;
    Frame frame(VBOARD_WIDTH * VBOARD_HEIGHT);
    for (int n = 1; n <= 300; n++) {
        renderModuleFrame(&driver);
        if (n == 1 || n == 60 || n == 300) {
            EXPECT_EQ(vboardReadFrontBuffer(frame.data()), 1);
            hashes[n] = hashFrame(frame);
        }
    }
    stopModule(&driver);
    EXPECT_EQ(vboardDisplayOpen(), 0) << "quitting the module shuts the board down";
    return hashes;
}

} // namespace

// On every vector drawer this processor runs, each forced in turn: one table for all.
TEST(ModuleFrames, MatchTheCommittedHashes)
{
    const char* path = BOARD_FRAME_HASHES;
    const char* update = getenv("VORTHANE_UPDATE_FRAME_HASHES");
    if (update != nullptr && update[0] == '1') {
        writeTable(path, moduleFrameHashes());
        GTEST_SKIP() << "rewrote " << path;
    }
    std::map<int, uint64_t> committed = readTable(path);
    for (const char* units : vectorUnitsHere()) {
        SCOPED_TRACE(units);
        VectorUnitsSetting setting(units);
        std::map<int, uint64_t> hashes = moduleFrameHashes();
        ASSERT_EQ(hashes.size(), 3u);
        for (const auto& [n, hash] : hashes) {
            char line[64];
            snprintf(line, sizeof line, "frame %d %016llx", n, (unsigned long long)hash);
            ASSERT_TRUE(committed.count(n)) << path << " has no frame " << n << "; the new line is: " << line;
            EXPECT_EQ(committed[n], hash) << "frame " << n << " changed; if meant, the new line is: " << line;
        }
    }
}

TEST(FrameHash, SeesAOnePixelChange)
{
    Frame a(VBOARD_WIDTH * VBOARD_HEIGHT, 0), b = a;
    b[12345] = 1;
    EXPECT_NE(hashFrame(a), hashFrame(b));
}
