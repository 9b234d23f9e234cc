// An image sequence's writers: each frame handed over is copied and compressed to its own PNG
// file on one of a few threads of its own, so the module's thread only copies a picture.
#pragma once

#include <cstdint>

struct PngSequence;

// `pattern` names each frame's file (png_output.h); `level` is zlib's; `threads` 0: a default
// that leaves the module's thread its core. *sequence is set only on success.
int pngSequenceCreate(PngSequence** sequence, const char* pattern, int level, int threads);
// Frame `index`, handed over in frame order: copied, then written on a writer thread (this waits
// while all are busy). The failure of an earlier frame, if one has failed, after which no later
// frame is written.
int pngSequenceWrite(PngSequence* sequence, int64_t index, const uint16_t* pixels);
// Waits until every frame handed over is written (or failed); the failure. After a failure only
// the frames before the lowest that failed stay, with no gap: later ones written meanwhile are
// removed. Nothing is printed: the caller tells the failure (pngSequenceFailure) once.
int pngSequenceSettle(PngSequence* sequence);
// Files complete on disk, after a settle: frames first.. first + written - 1.
int64_t pngSequenceWritten(PngSequence* sequence);
// The failure's one line ("cannot write 'f00035.png': No space left on device"); null if none.
const char* pngSequenceFailure(PngSequence* sequence);
// Settles, stops the writers and frees everything. Safe on null.
void pngSequenceDestroy(PngSequence* sequence);
