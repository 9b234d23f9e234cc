// The song the page's script decoded, as the run's source.
#pragma once

#include "audio_source.h"

// The page's song (Module.pageSong), named `path` in messages; HOST_BAD_INPUT, with its line,
// when the page holds none.
int pageSongOpen(AudioSource* source, const char* path);
