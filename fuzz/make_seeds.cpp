// Writes the seed corpora the fuzz targets start from: tiny .3df files of every texel format, and short control-window scripts.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "g3df_file.h"
#include "texel_formats.h"

static bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) {
        fprintf(stderr, "make_seeds: cannot write %s\n", path.c_str());
        return false;
    }
    bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    ok = fclose(file) == 0 && ok;
    if (!ok) fprintf(stderr, "make_seeds: cannot write %s\n", path.c_str());
    return ok;
}

struct SeedShape {
    const char* name;
    GrLOD_t smallLod, largeLod;
    GrAspectRatio_t aspect;
    int smallSide, largeSide, aspectW, aspectH;
};

// One level 1x1; three levels 4x2 down to 1x1; two levels 1x8 and 1x4: enough to reach every
// size rule without making the fuzzer drag large inputs around.
static const SeedShape shapes[] = {
    {"1x1", GR_LOD_1, GR_LOD_1, GR_ASPECT_1x1, 1, 1, 1, 1},
    {"4x2", GR_LOD_1, GR_LOD_4, GR_ASPECT_2x1, 1, 4, 2, 1},
    {"1x8", GR_LOD_4, GR_LOD_8, GR_ASPECT_1x8, 4, 8, 1, 8},
};

static int write3dfSeeds(const std::string& dir)
{
    int written = 0;
    for (GrTextureFormat_t format = 0; format <= GR_TEXFMT_RSVD2; format++) {
        const char* word = g3dfFormatName(format);
        if (!word) continue;
        for (const SeedShape& shape : shapes) {
            char header[200];
            int length = snprintf(header, sizeof header, "3df v1.1\n%s\nlod range: %d %d\naspect ratio: %d %d\n", word,
                                  shape.smallSide, shape.largeSide, shape.aspectW, shape.aspectH);
            std::vector<uint8_t> bytes(header, header + length);
            size_t body = g3dfTableBytes(format) + mipMapBytes(shape.smallLod, shape.largeLod, shape.aspect, format);
            for (size_t i = 0; i < body; i++) bytes.push_back((uint8_t)(i * 37 + 11));
            if (!writeFile(dir + "/" + word + "_" + shape.name + ".3df", bytes)) return 1;
            written++;
        }
    }
    printf("make_seeds: %d .3df files in %s\n", written, dir.c_str());
    return 0;
}

// Control-window scripts in the fuzz target's byte language: a start byte, then steps of an
// operation byte and its arguments. Step operations: 0 post, 1 send, 2 dispatch (each a message
// pick, wParam, lParam), 3 key down, 4 key up, 5 click, 6 user move, 7 user close, 8 pump,
// 9 and 10 a frame.
static int writeWindowSeeds(const std::string& dir)
{
    const std::vector<std::vector<uint8_t>> scripts = {
        {0, 9, 0, 2, 200, 0, 0, 0, 100, 8},                        // a frame, then the loop
        {0, 9, 0, 1, 50, 0, 0, 0, 9, 8, 3, 'A', 0, 8},             // frames, a key press, the loop
        {0, 4, 'B', 0, 8, 9, 0, 2, 10, 0, 0, 0, 0, 8, 5, 0, 10, 0, 10, 8},  // key release, frame, click
        {0, 6, 0, 0, 1, 0, 0, 0, 0, 200, 8, 9, 3, 232, 255, 0, 0, 0, 0},    // move, 1000 channels
        {0, 7, 8, 9, 255, 255, 0, 0, 0, 0, 0},                     // user close, frame after it
        {1, 8},                                                    // class refused
        {2, 8},                                                    // window refused
        {0, 1, 3, 0, 0, 0, 0, 0, 0, 0, 0, 8},                      // WM_MOVE sent
        {0, 0, 18, 0, 0, 0, 1, 0, 0, 0, 0, 8},                     // WM_KEYDOWN posted
        {0, 2, 14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0, 9, 0, 1, 9, 9, 8},  // WM_WINDOWPOSCHANGED
    };
    for (size_t i = 0; i < scripts.size(); i++)
        if (!writeFile(dir + "/script" + std::to_string(i), scripts[i])) return 1;
    printf("make_seeds: %zu control-window scripts in %s\n", scripts.size(), dir.c_str());
    return 0;
}

int main(int argc, char** argv)
{
    if (argc != 3 || (strcmp(argv[1], "3df") != 0 && strcmp(argv[1], "window") != 0)) {
        fprintf(stderr, "usage: make_seeds 3df|window DIR (DIR must exist)\n");
        return 1;
    }
    return strcmp(argv[1], "3df") == 0 ? write3dfSeeds(argv[2]) : writeWindowSeeds(argv[2]);
}
