// The encode stage: the board's frames as H.264 (yuv420p, libx264, High profile, a closed GOP of
// half a second) at the layout's size and rate, and the song's sound as AAC-LC (48 kHz stereo),
// muxed into one file (MP4 by its name, its index first) with the song's tags, written to a
// temporary file renamed at the end.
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
    int threads;             // segments encoded at once; 0: one a core (at most 16); 1: all on the caller
                             // (the file is the same for every value)
    const VideoLayout* layout;   // the frame's size, the picture's scale and fill, the frame rate
    int64_t expectedPictures;    // the pictures the video is expected to hold (its last segments are
                                 // encoded on more threads); < 0: not known
    const char* overlayText;     // drawn over the frame for layout->overlaySeconds; null: none
    const SongTags* tags;        // carried into the file's metadata; null: none
};

// Checks the name's format and opens the temporary file (the name with .partPID after it):
// HOST_USAGE for a name whose format is unknown, HOST_NO_OUTPUT when it cannot be written,
// HOST_NO_MEMORY. *encoder is set only on success; a failure leaves nothing behind, the
// temporary file included.
//
// Every failure, of the caller's call or of a thread the encoder runs, is told once (one line
// on stderr); from then on every call returns its status at once, and only Destroy is left to
// do: HOST_NO_MEMORY for memory, HOST_NO_OUTPUT for the rest (a write, an encoder, the
// picture's scaling).
int videoEncodeCreate(VideoEncoder** encoder, const EncodeSettings* settings);
// One 640x480 RGB565 picture (top row first), made into the layout's frame; the frames are
// stamped 0, 1, 2... at the layout's frame rate.
int videoEncodeFrame(VideoEncoder* encoder, const uint16_t* pixels);
// Interleaved float samples, in order; they are stamped by their count from the first.
int videoEncodeAudio(VideoEncoder* encoder, const float* samples, int frames);
// Flushes both encoders, writes the trailer and renames the file into place; a file already
// there by that name is replaced only then, and is left as it was by any failure.
int videoEncodeFinish(VideoEncoder* encoder);
// Stops every thread and frees everything, after a failure too; an unfinished temporary file is
// removed.
void videoEncodeDestroy(VideoEncoder* encoder);
