// The chapters of a video made of several songs (render --join): one a song, named by its
// title, from its first sample to its last, on the joined sound's own clock.
#pragma once

#include <cstdint>
#include <vector>

struct SongChapter {
    char title[256];
    int64_t start;            // the song's first sample in the joined sound; < 0 until it begins
    int64_t end;              // the sample after its last; < 0 while the song has not ended
    int64_t expectedStart;    // the same from the songs' headers, known before the run (MP4's
    int64_t expectedEnd;      // header needs its chapters' times); < 0 when a length is unknown
};

struct SongChapters {
    int rate;                 // samples per second of `start` and `end`
    std::vector<SongChapter> songs;   // every song, in order, known before the run
};
