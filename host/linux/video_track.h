// The video track: the board's pictures as H.264, a segment of one closed GOP at a time, each
// encoded by an x264 of its own. It owns the pictures taken and not yet made into frames (a pool
// of slots, one a picture, shared by the segments in flight), the picture graphs that make them the video's frames (one for each thread
// that encodes segments), the segments waiting for a thread, and the stream's parameters every
// segment's x264 must make; its own lock guards what the caller and those threads share.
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
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "muxer.h"
#include "segment_queue.h"
#include "picture_graph.h"
#include "video_encode.h"
#include "video_layout.h"

struct VideoSegment;

struct VideoTrack {
    // Set as it opens, then only read.
    const AVCodec* x264;
    VideoLayout layout;
    AVRational time;                      // the video's time base: one picture
    std::string preset;
    int crf;
    int maxRateKbps;
    int segmentPictures;                  // pictures a segment holds: one GOP
    int64_t expectedPictures;             // the video's length as the render expects it; < 0: unknown
    bool globalHeader;                    // the stream's parameters carry x264's headers
    bool threaded;                        // segments encoded on the encoder's threads, not the caller's
    LiveSettings live;                    // on: a live stream's x264, each segment's packets handed as they come
    AVCodecParameters* parameters;        // the stream's, as every segment's x264 makes them
    Muxer* muxer;
    std::vector<PictureGraph*> graphs;    // one a thread that encodes segments
    std::vector<uint16_t*> buffers;       // the pool's every slot, one board picture each

    // The caller's alone.
    VideoSegment* filling;                // taking pictures (null between)
    int64_t pictures;                     // pictures given
    int64_t segmentsMade;

    int weightTotal;                      // the segments' threads: the shares their x264s take

    // Shared between the caller and the threads, under `queue.lock`.
    SegmentQueue<VideoSegment, uint16_t> queue;
    int weightFree;                       // shares not taken by an x264 in flight
    int64_t weightTurn;                   // the segment whose x264 takes its shares next
    std::condition_variable weightFreed;  // an x264 ended: a thread waiting for shares may start one
};

// Segments encoded at once (each on a thread of its own) for a video of `layout` when `threads`
// are asked (0: one a core of `cores`): as many as asked, at most five, and fewer where a fixed
// share of memory cannot hold them (4k), so that the render's memory is the same on every machine.
int videoTrackSegmentsAtOnce(const VideoLayout* layout, int threads, int cores);
// The board pictures the track's pool holds for `threads` encoding threads (0: the caller encodes
// each segment as it closes): enough that each thread has its segment's pictures in time.
int videoTrackPoolPictures(int segmentPictures, int threads);

// Looks for libx264 (AVERROR_ENCODER_NOT_FOUND, *what the whole line to tell, when this FFmpeg
// has none), opens one for the stream's parameters, and makes a picture graph for each of the
// `threads` that will encode segments, and the buffers they need. 0 threads: the caller encodes
// each segment as it closes, on one graph.
int videoTrackOpen(VideoTrack* track, const EncodeSettings* settings, int threads, bool globalHeader, Muxer* muxer,
                   const char** what);
// One board picture, into the segment taking pictures; a new segment is begun when a buffer is
// free, the caller waiting for one.
int videoTrackAddPicture(VideoTrack* track, const uint16_t* pixels, const char** what);
// The segment taking pictures closed short: the video ends.
int videoTrackEnd(VideoTrack* track, const char** what);
// The segment through an x264 of its own and `graph`, its pictures as they come; then its
// packets handed to the muxer.
int videoTrackEncodeSegment(VideoTrack* track, VideoSegment* segment, PictureGraph* graph, const char** what);
// The x264 the segment beginning at picture `first` is encoded by, opened as the track opens its
// own segments' (the frame threads its place in the video gives): for the benchmark that encodes
// the track's frames alone, to measure what the encode by itself costs.
int videoTrackOpenSegmentX264(const VideoTrack* track, int64_t first, AVCodecContext** video, const char** what);
// Another part failed: every wait on the track ends (its queue's, and each segment's).
void videoTrackStop(VideoTrack* track);
// Frees everything; every thread that encodes segments has ended.
void videoTrackFree(VideoTrack* track);
