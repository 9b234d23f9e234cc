// Fuzz target for the .3df reader: gu3dfGetInfo then gu3dfLoad on the same bytes, into a buffer of exactly mem_required.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "g3df_file.h"
#include "glide2x.h"
#include "memory_file.h"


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
    const char* memoryPath = holdBytes(data, size);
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
