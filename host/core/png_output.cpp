// The PNG files of snapshots and image sequences: their names, and each file written whole.
#include "png_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "fault_point.h"
#include "host_status.h"
#include "platform.h"
#include "vboard.h"

// Checks an output name for a frame number, fills that number in, and turns a board picture into a
// finished PNG. A name refused here with -1 must not reach pngPatternName, which hands it to
// snprintf as the format. pngWriteFrame expands the pixels with rgb565ToRgb888 into its own
// buffer, so calls share no picture memory.
int pngPatternKind(const char* path, char* error, int errorSize)
{
    int conversions = 0;
    for (const char* p = path; *p; p++) {
        if (*p != '%') continue;
        const char* q = p + 1;
        if (*q == '%') {
            p = q;
            continue;
        }
        while (*q >= '0' && *q <= '9') q++;
        // q - p counts the '%' and the digits, so three digits at most: "%05d" gives 3 and passes,
        // "%0005d" gives 5 and is refused.
        if (*q != 'd' || q - p > 4) {
            snprintf(error, errorSize, "output '%s': only %%d or %%0Nd may follow a '%%' in an image sequence name", path);
            return -1;
        }
        conversions++;
        p = q;
    }
    if (conversions > 1) {
        snprintf(error, errorSize, "output '%s': an image sequence name holds one %%d, not %d", path, conversions);
        return -1;
    }
    return conversions;
}

void pngPatternName(const char* pattern, int64_t frame, char* out, int size)
{
    // The pattern has been checked: one integer conversion, so it takes the frame as an int.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    snprintf(out, size, pattern, int(frame));
#pragma GCC diagnostic pop
}

void rgb565ToRgb888(const uint16_t* pixels, int count, uint8_t* rgb)
{
    for (int i = 0; i < count; i++) {
        unsigned p = pixels[i];
        unsigned r = (p >> 11) & 31, g = (p >> 5) & 63, b = p & 31;
        // The top bits refill the empty low ones: 31 becomes 248 | 7 = 255, and 16 becomes 128 | 4
        // = 132.
        rgb[3 * i] = uint8_t((r << 3) | (r >> 2));
        rgb[3 * i + 1] = uint8_t((g << 2) | (g >> 4));
        rgb[3 * i + 2] = uint8_t((b << 3) | (b >> 2));
    }
}

int pngWriteFrame(const char* path, const uint16_t* pixels, int level, char* error, int errorSize)
{
    std::vector<uint8_t> rgb(size_t(VBOARD_WIDTH) * VBOARD_HEIGHT * 3);
    rgb565ToRgb888(pixels, VBOARD_WIDTH * VBOARD_HEIGHT, rgb.data());

    char temp[4200];
    snprintf(temp, sizeof temp, "%s.part%d", path, int(getpid()));
    FILE* file = fopen(temp, "wb");
    if (!file) {
        snprintf(error, errorSize, "cannot write '%s': %s", path, strerror(errno));
        return HOST_NO_OUTPUT;
    }
    // Cleared so that a failure which sets no errno gets the encoder message below, not a stale
    // reason.
    errno = 0;
    bool failed = !pngEncode(file, rgb.data(), VBOARD_WIDTH, VBOARD_HEIGHT, level) || ferror(file);
    // Closing flushes buffered bytes, so a full disk may show only here.
    if (fclose(file) != 0) failed = true;
    if (!failed && faultPoint("png.write")) {
        failed = true;
        errno = ENOSPC;
    }
#ifdef _WIN32
    // Windows' rename does not replace a file: a frame of an earlier run goes first.
    if (!failed) remove(path);
#endif
    // After a failure the rename is not tried, so a partial picture never takes the final name.
    if (failed || rename(temp, path) != 0) {
        snprintf(error, errorSize, "cannot write '%s': %s", path, errno ? strerror(errno) : "the PNG encoder failed");
        unlink(temp);
        return HOST_NO_OUTPUT;
    }
    return HOST_OK;
}
