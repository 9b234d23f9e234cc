// The overlay's font, tried before the run: a file that is no font the platform's text drawing
// can load would otherwise be swapped for a fallback font without a word.
#pragma once

// True when `path` is a font face that loads; otherwise false with the reason in `reason`.
bool overlayFontLoads(const char* path, char* reason, int size);
