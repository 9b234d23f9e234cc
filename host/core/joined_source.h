// Several songs as one sound (render --join): each song's samples straight after the last's, no
// silence added and none cut, so the songs' own gaps are the gaps; every song is opened before
// the run, so a song that cannot be read is refused before a frame is drawn.
#pragma once

#include <string>
#include <vector>

#include "audio_source.h"
#include "song_chapters.h"

// Opens the songs (files; the songs of folders and playlists listed by the caller) as one
// source. Its channels are the most any song has (a mono song is heard on both sides of a
// stereo join); its tags are those every song agrees on (artist, album, date; the album's name
// is its title), its length the songs' together. `chapters` is given a chapter for every song
// before the run, and each chapter's end as its song ends. With `loop` the list begins again
// after its last song, for ever; the chapters are those of the first time through. HOST_OK,
// or the first song's failure with its line on stderr (the source then holds nothing).
int joinedSourceOpen(AudioSource* source, const std::vector<std::string>& songs, bool loop, SongChapters* chapters);

// The chapters as the video holds them, into `video`: on the video's clock, which starts at
// sample `first` of the joined sound and ends at `end` (< 0: where the songs end); a song the
// video does not reach is dropped, the one it ends in cut there. From the songs' headers when
// `expected` (before the run), otherwise as the songs turned out.
void songChaptersSettle(const SongChapters* joined, int64_t first, int64_t end, bool expected, SongChapters* video);
