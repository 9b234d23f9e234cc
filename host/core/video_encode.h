// The encode stage: the board's frames as H.264 (yuv420p, libx264, High profile, a closed GOP of
// half a second) at the layout's size and rate, and the song's sound as AAC-LC (48 kHz stereo),
// muxed into one file (MP4 by its name, its index first) with the song's tags, written to a
// temporary file renamed at the end. The encoder's functions are the platform's (platform.h).
#pragma once

#include <cstdint>

#include "song_chapters.h"
#include "song_tags.h"
#include "video_layout.h"

struct VideoEncoder;

// Where the video's bytes go, as the output's name decides (output_sink.cpp).
enum EncodeTarget {
    ENCODE_FILE,      // a regular file: written under a temporary name and renamed once whole,
                      // MP4's and MOV's index first
    ENCODE_DIRECT,    // standard output, a FIFO or a character device: written as the bytes come,
                      // never replaced (MP4 fragmented, as it cannot be read back)
    ENCODE_NETWORK,   // an address FFmpeg's protocols open (rtmp://, srt://, udp://): flushed at
                      // every packet, reconnected when the server goes away
    ENCODE_HLS,       // an HLS playlist and its segments, in the playlist's folder
};

// How a video for a live audience is encoded: each picture out as soon as it is drawn, at a
// constant rate (a buffer of one second), a keyframe every `keyframeSeconds`.
struct LiveSettings {
    bool on;                 // off: the file's settings (segments of half a second, quality by crf)
    double keyframeSeconds;
    int kbps;                // the video's rate
    bool rolling;            // HLS: a window of the latest segments, the older ones removed
    double reconnectLimit;   // a network target: the longest wait between attempts to reconnect,
                             // from 1 s doubling; 0: the run ends when the connection is lost
};

struct EncodeSettings {
    const char* path;        // as the user named it, for messages
    EncodeTarget target;
    const char* url;         // what is opened (pipe:N for standard output); null: the path
    const char* format;      // the container's FFmpeg name; null: by the path's name
    LiveSettings live;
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
    const SongChapters* chapters;   // the songs of a joined video, read at the header and again,
                                    // settled, at the finish; null: none
};
