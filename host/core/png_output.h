// Pictures as PNG files: one snapshot, or an image sequence named by a printf-style pattern
// such as "frames/frame%05d.png" (the number is the frame's index in the song).
#pragma once

#include <cstdint>

// 1 when `path` holds one %d conversion (with an optional 0-padded width), 0 when it holds
// none; -1 (and a line in `error`) when it holds anything else after a '%'.
int pngPatternKind(const char* path, char* error, int errorSize);

// The file name for frame `frame` of `pattern`.
void pngPatternName(const char* pattern, int64_t frame, char* out, int size);

// Writes the 640x480 RGB565 picture (top row first) as an 8-bit RGB PNG at `path`, compressed
// at zlib `level` (0 to 9), through a temporary file renamed into place. Safe to call from
// several threads at once. HOST_NO_OUTPUT, with the reason in `error`, on failure.
int pngWriteFrame(const char* path, const uint16_t* pixels, int level, char* error, int errorSize);

// Expands RGB565 to 8-bit RGB by bit replication, so full-scale 5- and 6-bit values become 255.
void rgb565ToRgb888(const uint16_t* pixels, int count, uint8_t* rgb);
