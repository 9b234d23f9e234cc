// Raw PCM from a pipe as it arrives, for a live run fed by another player (MPD's FIFO output,
// or anything writing raw samples to standard input): taken without waiting, converted to the
// working rate and channels like every other sound (work_resampler.h).
#pragma once

#include "audio_source.h"

struct RawPcmReader;

// True when `path` ("-": standard input) is no regular file: a FIFO, a pipe or a terminal,
// whose sound arrives as the writer plays it.
bool rawPcmIsStream(const char* path);

// Opens `path` without waiting for a writer. A named FIFO outlives its writers: when one
// closes, the next that opens it goes on; standard input ends when its writer closes.
int rawPcmReaderOpen(RawPcmReader** reader, const char* path, const RawPcmFormat* format);
// For messages: the FIFO's path, or "standard input".
const char* rawPcmReaderName(const RawPcmReader* reader);
// Whatever has arrived, up to `maxFrames` sample frames, without waiting; *ended once the
// stream is over (standard input's writer closed) and all of it taken.
int rawPcmReaderTake(RawPcmReader* reader, float* out, int maxFrames, int* got, bool* ended);
void rawPcmReaderClose(RawPcmReader* reader);
