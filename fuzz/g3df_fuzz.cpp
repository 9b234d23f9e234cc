// Fuzz target for the .3df reader: gu3dfGetInfo then gu3dfLoad on the same bytes, into a buffer of exactly mem_required.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "g3df_file.h"
#include "glide2x.h"

// The reader takes a path, so the bytes go to an anonymous in-memory file reached through
// /proc/self/fd; nothing touches the disk and parallel runs never share a file.
static int memoryFile = -1;
static char memoryPath[64];

static void holdBytes(const uint8_t* data, size_t size)
{
    if (memoryFile < 0) {
        memoryFile = memfd_create("g3df-fuzz", 0);
        if (memoryFile < 0) {
            perror("memfd_create");
            abort();
        }
        snprintf(memoryPath, sizeof memoryPath, "/proc/self/fd/%d", memoryFile);
    }
    if (ftruncate(memoryFile, 0) != 0 || pwrite(memoryFile, data, size, 0) != (ssize_t)size) {
        perror("writing the memory file");
        abort();
    }
}

static bool isZero(const void* bytes, size_t size)
{
    const uint8_t* p = (const uint8_t*)bytes;
    for (size_t i = 0; i < size; i++)
        if (p[i]) return false;
    return true;
}

// A broken promise of the reader: report it and stop, so the fuzzer keeps the input.
static void fault(const char* what)
{
    fprintf(stderr, "g3df fuzz: %s\n", what);
    abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    holdBytes(data, size);
    Gu3dfInfo info;
    memset(&info, 0xA5, sizeof info); // what the reader leaves untouched must not pass for its answer
    FxBool described = gu3dfGetInfo(memoryPath, &info);
    if (!described) {
        // A refused file leaves nothing a caller that ignores the result could allocate from.
        if (info.mem_required != 0 || !isZero(&info.header, sizeof info.header))
            fault("a refused file left a size or a header behind");
        return 0;
    }
    uint32_t table = g3dfTableBytes(info.header.format);
    if (info.mem_required == 0 || (uint64_t)info.mem_required + table > size)
        fault("mem_required and the table do not fit in the file's bytes");

    // Exactly mem_required bytes, so the address sanitizer sees any write past the image.
    void* image = malloc(info.mem_required);
    info.data = image;
    FxBool loaded = gu3dfLoad(memoryPath, &info);
    if (!loaded)
        fault("a file gu3dfGetInfo accepted was refused by gu3dfLoad");
    // The same bytes load the same way twice: nothing of the first load lingers.
    Gu3dfInfo again = info;
    void* second = malloc(info.mem_required);
    again.data = second;
    if (!gu3dfLoad(memoryPath, &again) || memcmp(image, second, info.mem_required) != 0 ||
        memcmp(&info.table, &again.table, sizeof info.table) != 0)
        fault("a second load of the same bytes differs");
    free(second);
    free(image);
    return 0;
}
