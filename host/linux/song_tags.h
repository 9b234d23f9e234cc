// A song's tags and length, read from its container's header (FFmpeg), for a batch's output
// names and its time left.
#pragma once

#include "batch_plan.h"

// Fills `tags` (title, artist, album, date, seconds); a song that cannot be opened leaves them
// empty and unknown: its own render reports why.
void songTagsRead(const char* path, SongTags* tags);
