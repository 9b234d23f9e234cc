// The encode stage: the board's frames as H.264 (yuv420p, libx264, High profile, a closed GOP of
// half a second) at the layout's size and rate, and the song's sound as AAC-LC (48 kHz stereo),
// muxed into one file (MP4 by its name, its index first) with the song's tags, written to a
// temporary file renamed at the end. The encoder's functions are the platform's (platform.h).
#pragma once

#include <cstdint>

#include "song_tags.h"
#include "video_layout.h"

struct VideoEncoder;

struct EncodeSettings {
    const char* path;
    int channelCount;        // 1 or 2
    int rate;                // sound samples per second
    const char* preset;      // x264 preset, e.g. "veryfast"
    int crf;                 // x264 constant rate factor
    int maxRateKbps;         // the bit rate's cap (x264's VBV); 0: none
    int threads;             // segments encoded at once; 0: one a core (at most five); 1: all on the caller
                             // (the file is the same for every value)
    const VideoLayout* layout;   // the frame's size, the picture's scale and fill, the frame rate
    int64_t expectedPictures;    // the pictures the video is expected to hold (its last segments are
                                 // encoded on more threads); < 0: not known
    const char* overlayText;     // drawn over the frame for layout->overlaySeconds; null: none
    const SongTags* tags;        // carried into the file's metadata; null: none
};
