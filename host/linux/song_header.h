// What a song's container header says: its tags (title, artist, album, date) and its length,
// through FFmpeg, for the decoder and for a batch's output names and time left.
#pragma once

#include "song_tags.h"

struct AVFormatContext;
struct AVStream;

// The tags of an opened container: the container's own, or the audio stream's (Ogg and Opus
// keep their comments on the stream). FFmpeg's keys are the same whatever the format (ID3v2's
// TIT2 and TDRC, Vorbis comments, MP4's atoms all come as title, artist, album, date).
void songTagsFromFormat(SongTags* tags, const AVFormatContext* format, const AVStream* stream);

// Opens `path` only to read its header: `tags` and `*seconds` (< 0 when unknown). A song that
// cannot be opened, or is no regular file (a FIFO, a device, an address), leaves them empty and
// unknown: its own render reports why, or waits for it.
void songHeaderRead(const char* path, SongTags* tags, double* seconds);
