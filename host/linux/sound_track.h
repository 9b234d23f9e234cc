// The sound track: the song's sound resampled to 48 kHz stereo and encoded as AAC-LC, in
// segments of about two seconds, each by an AAC encoder of its own. It owns the resampler and
// the sound as it comes in, every segment's input buffer, the segments waiting for a thread,
// and the stream's parameters every segment's encoder must make; its own lock guards what the
// caller and those threads share.
//
// It touches the muxer only to hand it each encoded segment's packets (muxerAddSegment), which
// writes them when their turn comes; the threads that encode its segments are the encoder's, and
// take them from its queue (segment_queue.h: segmentQueueNext), which the encoder closes when
// the track has made its last segment and stops when any part fails.
//
// Every function that fails returns an FFmpeg error code (< 0) and sets *what to the part that
// failed (null for the file's own writes); it tells nothing, the encoder does. Once stopped
// (another part failed), every wait ends and returns AVERROR_EXIT.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswresample/swresample.h>
}

#include "muxer.h"
#include "segment_queue.h"
#include "video_encode.h"

struct SoundSegment;

struct SoundTrack {
    // Set as it opens, then only read.
    const AVCodec* aac;
    AVCodecContext* audio;                // the stream's parameters, as every segment's encoder has them
    AVCodecParameters* parameters;        // the same, for the muxer's stream
    AVRational time;                      // the packets' time base: one sample
    bool globalHeader;                    // the stream's parameters carry the encoder's header
    bool threaded;                        // segments encoded on the encoder's threads, not the caller's
    bool live;                            // each segment's packets handed as they come, not at its end
    Muxer* muxer;
    std::vector<float*> buffers;          // every segment's input buffer

    // The caller's alone: the sound as it comes in.
    SwrContext* resampler;                // the song's rate and channels to the video's
    std::vector<float> resampled;         // one call's resampled sound, one plane after the other
    int64_t position;                     // samples resampled so far
    int64_t nextStart;                    // where the next segment's input begins
    int64_t segmentsMade;
    std::vector<SoundSegment*> filling;   // taking sound (two where their inputs overlap)

    // Shared between the caller and the threads, under `queue.lock`.
    SegmentQueue<SoundSegment, float> queue;
};

// Looks for the AAC encoder (AVERROR_ENCODER_NOT_FOUND, *what the whole line to tell, when this
// FFmpeg has none), opens one for the stream's parameters, sets up the resampler from the
// settings' rate and channels, and makes the buffers the `threads` that will encode segments
// need. 0 threads: the caller encodes each segment as it closes.
int soundTrackOpen(SoundTrack* track, const EncodeSettings* settings, int threads, bool globalHeader, Muxer* muxer,
                   const char** what);
// Interleaved float samples at the settings' rate, in order (null: what the resampler still
// holds), into every segment whose input holds them; segments begin and close as the sound
// reaches them, the caller waiting for a buffer when none is free.
int soundTrackAdd(SoundTrack* track, const float* samples, int frames, const char** what);
// The sound's end: what the resampler holds, then every segment still taking sound closed; the
// threads end once they have taken the last.
int soundTrackEnd(SoundTrack* track, const char** what);
// The segment through an AAC encoder of its own, a frame at a time as its input comes; then its
// packets handed to the muxer.
int soundTrackEncodeSegment(SoundTrack* track, SoundSegment* segment, const char** what);
// Another part failed: every wait on the track ends (its queue's, and each segment's).
void soundTrackStop(SoundTrack* track);
// Frees everything; every thread that encodes segments has ended.
void soundTrackFree(SoundTrack* track);
