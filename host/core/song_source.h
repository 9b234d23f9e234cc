// The song a run plays, opened by the run's caller: the demo track, raw PCM, or a file the
// platform decodes. A host that takes its sound elsewhere (the GStreamer element, the page)
// opens its own AudioSource instead, and needs no decoder.
#pragma once

#include "audio_source.h"

// Opens `path` as the run's song: null for the demo track, raw PCM in `raw` when given, else
// a file the platform decodes ("-": standard input). With `readAhead`, a song that ends by
// itself (the demo track, a regular file) is read on a thread of its own. The file's stem
// names the song for the templates. HOST_OK, or the failure with its line on stderr (the
// source then holds nothing).
int songSourceOpen(AudioSource* source, const char* path, const RawPcmFormat* raw, bool readAhead);

// A source whose sound arrives as it is played (a FIFO, a device read as raw PCM, or standard
// input that is a pipe or a terminal): a render of it is a recording, which the user ends, and
// keeps whole.
bool songSourceIsLive(const char* path);
