// The reference run: the same code on Windows (under wine) and on Linux (the stand-ins).
#include "frame_sequence.h"

#include <stdio.h>
#include <string.h>

#include <vector>

#include "vboard.h"
#include "vis_module.h"

// Feeds a module a fixed run of synthetic spectra and reduces the final front buffer to a hash and
// pixel counts. The runner loads the library, fills the host fields, starts the module, renders
// the frames, then reads the board before quitEntry, while the display should still be open. A
// failure comes back as text in `why`. The expected hash is read separately from a text file, so a
// caller can compare the two.
void referenceSpectrum(int frame, uint8_t bins[2][576])
{
    for (int channel = 0; channel < 2; channel++) {
        for (int bin = 0; bin < 576; bin++) {
            // Frame 5, bin 2, channel 1 gives (265 + 58 + 7) % 256 = 74. Bin 100 gives (15 + 100)
            // % 64 = 51 on both channels, as the upper branch ignores the channel.
            int value = bin < 10 ? (frame * 53 + bin * 29 + channel * 7) % 256 : (frame * 3 + bin) % 64;
            bins[channel][bin] = static_cast<uint8_t>(value);
        }
    }
}

uint64_t frameHash(const uint16_t* pixels, int count)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (int i = 0; i < count; i++) {
        for (int shift = 0; shift < 16; shift += 8) {
            hash ^= (pixels[i] >> shift) & 0xff;
            hash *= 0x100000001b3ull;
        }
    }
    return hash;
}

static void describeFrame(const std::vector<uint16_t>& pixels, FrameRun* run)
{
    // One flag for each 16-bit value, so a pixel can index it directly. The counters are only
    // added to, so `run` must arrive zeroed.
    std::vector<bool> seen(65536, false);
    run->hash = frameHash(pixels.data(), static_cast<int>(pixels.size()));
    for (uint16_t pixel : pixels) {
        run->litPixels += pixel != 0;
        run->checkerPixels += pixel == 0xF81F; // 0xFF00FF in RGB565
        if (!seen[pixel]) {
            seen[pixel] = true;
            run->colours++;
        }
    }
}

FrameRun runReferenceFrames(const std::string& path, HWND hostWindow)
{
    FrameRun run = {};
    HMODULE library = LoadLibraryA(path.c_str());
    if (library == nullptr) {
        run.why = "cannot load " + path;
        return run;
    }
    auto getHeader = reinterpret_cast<VisGetHeaderFn>(reinterpret_cast<void*>(GetProcAddress(library, VIS_GET_HEADER_NAME)));
    VisModule* module = getHeader ? getHeader()->moduleByIndex(0) : nullptr;
    if (module == nullptr) {
        run.why = path + " offers no module";
        FreeLibrary(library);
        return run;
    }
    module->ownerWindow = hostWindow;
    module->moduleInstance = library;
    if (module->initEntry(module) != 0) {
        run.why = "the module did not start";
        FreeLibrary(library);
        return run;
    }
    run.displayOpenAfterStart = vboardDisplayOpen() != 0;
    for (int frame = 0; frame < ReferenceFrames; frame++) {
        module->channelCount = 2;
        referenceSpectrum(frame, module->spectrumBins);
        module->renderEntry(module);
    }
    std::vector<uint16_t> pixels(VBOARD_WIDTH * VBOARD_HEIGHT);
    if (vboardReadFrontBuffer(pixels.data()))
        describeFrame(pixels, &run);
    else
        run.why = "the board has no open display to read";
    // The entry's code lives in the library, so this must come before FreeLibrary.
    module->quitEntry(module);
    run.displayOpenAfterStop = vboardDisplayOpen() != 0;
    FreeLibrary(library);
    return run;
}

bool readReferenceHash(const std::string& path, uint64_t* hash)
{
    FILE* file = fopen(path.c_str(), "r");
    if (file == nullptr)
        return false;
    char line[256];
    bool found = false;
    while (!found && fgets(line, sizeof line, file)) {
        // %llx needs an unsigned long long, which uint64_t need not be on Linux. `*hash` stays
        // untouched unless a line matches.
        unsigned long long value;
        if (sscanf(line, "front-buffer-fnv1a64 %llx", &value) == 1) {
            *hash = value;
            found = true;
        }
    }
    fclose(file);
    return found;
}
