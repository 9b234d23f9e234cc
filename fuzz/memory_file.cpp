// The fuzz input held in an anonymous in-memory file reached through /proc/self/fd.
#include "memory_file.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

// Minus one marks the file as not yet made. The descriptor is never closed here, so the path built
// from it stays good across inputs.
static int memoryFile = -1;
static char memoryPath[64];

const char* holdBytes(const uint8_t* data, size_t size)
{
    if (memoryFile < 0) {
        memoryFile = memfd_create("fuzz-input", 0);
        if (memoryFile < 0) {
            perror("memfd_create");
            abort();
        }
        snprintf(memoryPath, sizeof memoryPath, "/proc/self/fd/%d", memoryFile);
    }
    // Without the cut to zero, a 10-byte input after a 100-byte one would keep 90 stale bytes.
    if (ftruncate(memoryFile, 0) != 0 || pwrite(memoryFile, data, size, 0) != (ssize_t)size) {
        perror("writing the memory file");
        abort();
    }
    return memoryPath;
}
