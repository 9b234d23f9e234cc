// An image sequence's writers: each frame handed over is copied and compressed to its own PNG
// file on one of a few threads of its own, so the module's thread only copies a picture.
#pragma once

#include <cstdint>

struct PngSequence;

// `pattern` names each frame's file (png_output.h); `level` is zlib's; `threads` 0: a default
// that leaves the module's thread its core.
int pngSequenceCreate(PngSequence** sequence, const char* pattern, int level, int threads);
// Frame `index`: copied, then written on a writer thread (this waits while all are busy). The
// first failure of any frame so far (one line on stderr), after which nothing more is written.
int pngSequenceWrite(PngSequence* sequence, int64_t index, const uint16_t* pixels);
// Waits until every frame handed over is written (or failed); the first failure. The files
// written so far stay whatever comes after.
int pngSequenceSettle(PngSequence* sequence);
// Files complete on disk, after a settle.
int64_t pngSequenceWritten(PngSequence* sequence);
// Settles, stops the writers and frees everything. Safe on null.
void pngSequenceDestroy(PngSequence* sequence);
