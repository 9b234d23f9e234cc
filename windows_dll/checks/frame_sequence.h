// The reference run that the Windows and the Linux builds both make: the module driven through a
// fixed spectrum sequence on our software board, and the front buffer that results, hashed.
#pragma once

#include <stdint.h>

#include <string>

#include "win32api.h"

enum { ReferenceFrames = 40 };

// The spectrum of frame `frame`: loud and changing in the ten lowest bins that push the sphere
// out, quieter above, so the sphere, its bumps and the cloud speed all take part.
void referenceSpectrum(int frame, uint8_t bins[2][576]);

// FNV-1a over the pixels' bytes, low byte first, so both builds hash the same bytes.
uint64_t frameHash(const uint16_t* pixels, int count);

struct FrameRun {
    std::string why;        // empty when the run went through
    uint64_t hash;          // of the front buffer after the last frame
    int litPixels;          // pixels other than black
    int colours;            // distinct pixel values
    int checkerPixels;      // pixels of the board's missing-texture magenta
    bool displayOpenAfterStart;
    bool displayOpenAfterStop;
};

// Loads the module at `path`, starts it under `hostWindow`, renders the reference frames and stops.
FrameRun runReferenceFrames(const std::string& path, HWND hostWindow);

// The committed reference hash, from the file `path`; false when it cannot be read.
bool readReferenceHash(const std::string& path, uint64_t* hash);
