// The video track through libx264: each segment of one closed GOP encoded by an x264 of its own
// with every setting fixed, so its bytes depend on its pictures and its place in the video
// alone, and stamped in the video's time by its first picture.
#include "video_track.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/opt.h>
}

#include "fault_point.h"
#include "host_status.h"
#include "vboard.h"

static const size_t BOARD_PIXELS = size_t(VBOARD_WIDTH) * VBOARD_HEIGHT;

// x264's settings that reach the bitstream and would otherwise follow the machine: its frame
// threads fixed (added per segment), no slice threads and one lookahead thread, whatever the
// cores. x264 would also start a GOP at a scene cut (its minimum keyframe distance is at most
// half the maximum); uploads want them regular.
static const char X264_FIXED_PARAMS[] = "scenecut=0:lookahead-threads=1:sliced-threads=0";

// What a capped segment's buffer starts with, in pictures' shares of the cap: its keyframe's
// room. With one share the keyframe came out 4-5 dB (PSNR) below the pictures after it, a
// pulse every half second; with three the quality is about even through the segment at 60
// and at 30 frames a second; more takes it from the pictures after the keyframe.
static const int KEYFRAME_SHARES = 3;

// The video's last segments, encoded by several frame threads each. Their pictures come last,
// when the board has stopped and the other segments are ending, so cores are free for them;
// the number of threads is fixed, never the machine's, and x264's frame threads are
// deterministic: the bytes stay those of every machine. Not under a bit rate's cap, though:
// there each thread's rate control reads the buffer as the other threads have left it so far,
// and the bytes follow their timing (slice threads alike), so a capped video keeps one thread a
// segment. The later a segment, the less of the run is left to overlap it, so the very last
// ones get the most.
static const int CLOSING_SEGMENTS = 8;
static int closingThreads(int fromEnd)
{
    return fromEnd < 4 ? 4 : 2;
}

// Segments encoded at once at most, whatever the cores, so that the render's memory is the same
// on every machine: each segment in flight holds an x264 of its own, whose frames (its
// references, B-frames and lookahead) take 23 MB at 640x480 and 110 MB at 1080p, beside its
// picture graph's frames and its share of the board's pictures waiting. Measured at 640x480 the
// render held 89 MB and 27 MB more a segment in flight, so five keep it under 250 MB; the
// encoders then set the render's pace on five or more cores.
static const int MAX_SEGMENTS_AT_ONCE = 5;

// What the segments in flight may hold between them when the frame is large, and what one costs
// for each pixel of the video's frame (measured: 170 MB a segment at 1080p, 550 MB at 4k).
static const double SEGMENT_MEMORY = 2048.0 * 1024 * 1024;
static const double SEGMENT_BYTES_PER_PIXEL = 80;

int videoTrackSegmentsAtOnce(const VideoLayout* layout, int threads, int cores)
{
    int asked = std::min(MAX_SEGMENTS_AT_ONCE, threads > 0 ? threads : cores);
    int fits = int(SEGMENT_MEMORY / (SEGMENT_BYTES_PER_PIXEL * layout->width * layout->height));
    return std::max(1, std::min(asked, std::max(2, fits)));
}

int videoTrackPoolPictures(int segmentPictures, int threads)
{
    // Unthreaded, the caller fills a segment whole and then encodes it. Threaded, each picture
    // is made into its frame as it comes, so the pool is what lets the board draw ahead of the
    // encoders: staggered as they are, the threads have about half a segment each not yet read.
    // A quarter of one each, and half of one beside, keeps a 640x480 render under 250 MB, for
    // about a tenth of the speed where the encoders set the pace (eight threads: 1.36 s against
    // 1.19 s with half a segment each, at a load of 10).
    if (threads == 0) return segmentPictures;
    return segmentPictures / 2 + threads * segmentPictures / 4;
}

// One closed GOP of the video: its pictures as the board drew them, then its packets.
struct VideoSegment {
    int64_t index;                   // its number in the video, from 0
    int64_t first;                   // its first picture's number in the video
    int count;                       // pictures in it
    int threads;                     // its x264's frame threads
    std::vector<uint16_t*> pixels;   // its board pictures, a slot of the track's pool each; a slot
                                     // is given back (and null here) once made into its frame
    std::vector<AVPacket*> packets;  // encoded, stamped in the video's time base
    bool closed;                     // no more pictures come to it
    std::condition_variable arrived; // a picture came, or it closed: its encoder waits here
};

// The share of the segments' threads a segment's x264 takes: one for each of its frame threads,
// which each hold frames of their own, so that the closing segments, all in flight together at
// the end, hold no more than the segments before them did (with two shares for a four-thread
// x264 and one for a two-thread one, a 640x480 render peaked at 268-283 MB; with a share a
// thread, at 245).
static int segmentWeight(const VideoTrack* track, const VideoSegment* segment)
{
    return std::min(track->weightTotal, segment->threads);
}

static int failedAs(const char** what, const char* part, int error)
{
    *what = part;
    return error;
}

// The frame threads of the segment starting at picture `first`: several for the last few
// segments the video is expected to have (uncapped), one for the rest.
static int segmentX264Threads(const VideoTrack* track, int64_t first)
{
    if (track->maxRateKbps > 0 || track->expectedPictures < 0 || first >= track->expectedPictures) return 1;
    int64_t fromEnd = (track->expectedPictures - first - 1) / track->segmentPictures;
    return fromEnd < CLOSING_SEGMENTS ? closingThreads(int(fromEnd)) : 1;
}

// A live stream's x264 over the file's settings. Each picture leaves as soon as it is encoded
// (x264's zerolatency: no B-frames, no look-ahead, the picture cut into slices on threads of
// its own rather than several pictures in flight), at a constant rate held by a buffer of one
// second, so the stream never asks more of the viewers' connections than the rate; a keyframe
// at each segment's start, every keyframeSeconds. The same for every segment and the header,
// whatever the thread's count of frame threads.
//
// Each segment's x264 starts its buffer afresh. With x264's own start (90% full) every
// two-second segment could spend most of a second more than its share: measured on a 20 s
// stream at 480p60 (2500 kb/s), 2609 kb/s on average and 3055 in the busiest two seconds.
// Half full (half a second of the rate, at most a quarter of the segment) it came to 2368 and
// 2633, both within 5% of the rate, with keyframes of 130-200 kb; a tenth of a second starved
// the rate control (1672 on average).
static const double LIVE_KEYFRAME_ROOM_SECONDS = 0.5;

static void setLiveX264(const VideoTrack* track, AVCodecContext* video)
{
    video->gop_size = track->segmentPictures;
    video->keyint_min = track->segmentPictures;
    int threads = std::min(hostCoreCount(), 4);
    video->thread_count = threads;
    char params[128];
    snprintf(params, sizeof params, "scenecut=0:sliced-threads=1:threads=%d", threads);
    av_opt_set(video->priv_data, "x264-params", params, 0);
    av_opt_set(video->priv_data, "tune", "zerolatency", 0);
    av_opt_set_double(video->priv_data, "crf", -1, 0);
    double rate = double(track->live.kbps) * 1000;
    double seconds = double(track->segmentPictures) / track->layout.fps;
    video->bit_rate = int64_t(rate);
    video->rc_max_rate = video->bit_rate;
    video->rc_buffer_size = int(rate);
    video->rc_initial_buffer_occupancy = int(rate * std::min(LIVE_KEYFRAME_ROOM_SECONDS, seconds / 4));
}

// Live: the packets a segment has so far go to the muxer now, not at the segment's end.
static int handAsEncoded(VideoTrack* track, VideoSegment* segment)
{
    return track->live.on ? muxerAddSegment(track->muxer, MUX_VIDEO, segment->index, &segment->packets) : 0;
}

// One x264, set up alike for every segment (and for the stream's header) but for its frame
// threads, which leave the stream's parameters (its SPS and PPS) as they are. *out is set only
// when it starts; otherwise nothing is left of it.
static int openX264(const VideoTrack* track, int threads, AVCodecContext** out, const char** what)
{
    AVCodecContext* video = avcodec_alloc_context3(track->x264);
    if (!video) return failedAs(what, "out of memory", AVERROR(ENOMEM));
    const VideoLayout* layout = &track->layout;
    video->width = layout->width;
    video->height = layout->height;
    video->pix_fmt = AV_PIX_FMT_YUV420P;
    video->time_base = track->time;
    video->framerate = AVRational{layout->fps, 1};
    // A closed GOP of half a second, as the upload guides ask: a keyframe every fps/2 frames,
    // no frame referring across it, so any half second can be cut or seeked to on its own.
    video->gop_size = layout->fps / 2;
    video->keyint_min = layout->fps / 2;
    video->flags |= AV_CODEC_FLAG_CLOSED_GOP;
    video->thread_count = threads;
    char params[128];
    snprintf(params, sizeof params, "%s:threads=%d", X264_FIXED_PARAMS, threads);
    av_opt_set(video->priv_data, "x264-params", params, 0);
    bool hd = videoIsHd(layout);
    video->colorspace = hd ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
    video->color_primaries = hd ? AVCOL_PRI_BT709 : AVCOL_PRI_SMPTE170M;
    video->color_trc = hd ? AVCOL_TRC_BT709 : AVCOL_TRC_SMPTE170M;
    video->color_range = AVCOL_RANGE_MPEG;
    av_opt_set(video->priv_data, "preset", track->preset.c_str(), 0);
    // High, as the upload guides ask; lossless (crf 0) is only in High 4:4:4 Predictive, which
    // x264 then chooses itself.
    if (track->crf > 0) av_opt_set(video->priv_data, "profile", "high", 0);
    av_opt_set_double(video->priv_data, "crf", track->crf, 0);
    if (track->maxRateKbps > 0) {
        // Quality by crf, under the cap. A segment's buffer starts afresh, so the segment may
        // spend what the buffer starts with and all that fills it meanwhile; x264's own start
        // (90% of a half-second buffer) let every segment spend 1.9 halves of a second's cap
        // (21.8 Mb/s at 1080p against 12). So the two together are one segment's share of the
        // cap: the buffer starts with KEYFRAME_SHARES pictures' share, for the keyframe, and
        // fills at the rate that leaves the other pictures; then no run of segments, the whole
        // file included, carries more than the cap.
        double share = double(track->maxRateKbps) * 1000 / layout->fps;   // bits, one picture's
        int pictures = track->segmentPictures;
        video->rc_max_rate = int64_t(share * (pictures - KEYFRAME_SHARES) / (pictures - 1) * layout->fps);
        video->rc_buffer_size = int(share * pictures);
        video->rc_initial_buffer_occupancy = int(share * KEYFRAME_SHARES);
    }
    if (track->live.on) setLiveX264(track, video);
    if (track->globalHeader) video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int status = avcodec_open2(video, track->x264, nullptr);
    if (faultPoint("x264.open")) status = AVERROR_EXTERNAL;
    // Every segment is decoded with the stream's one set of parameters.
    const AVCodecParameters* stream = track->parameters;
    if (status < 0) status = failedAs(what, "cannot start libx264", status);
    else if (stream && stream->extradata && (video->extradata_size != stream->extradata_size ||
                                             memcmp(video->extradata, stream->extradata, size_t(stream->extradata_size)) != 0))
        status = failedAs(what, "a segment's x264 made other stream parameters", AVERROR_BUG);
    if (status < 0) {
        avcodec_free_context(&video);
        return status;
    }
    *out = video;
    return 0;
}

// A segment is one GOP: half a second in a file; live, the keyframe spacing asked for.
static int liveSegmentPictures(const VideoTrack* track)
{
    if (!track->live.on) return track->layout.fps / 2;
    return std::max(1, int(track->live.keyframeSeconds * track->layout.fps + 0.5));
}

int videoTrackOpenSegmentX264(const VideoTrack* track, int64_t first, AVCodecContext** video, const char** what)
{
    return openX264(track, segmentX264Threads(track, first), video, what);
}

int videoTrackOpen(VideoTrack* track, const EncodeSettings* settings, int threads, bool globalHeader, Muxer* muxer,
                   const char** what)
{
    track->x264 = avcodec_find_encoder_by_name("libx264");
    if (!track->x264)
        return failedAs(what, "this FFmpeg has no libx264 encoder; install libavcodec with x264 (scripts/setup.sh)",
                        AVERROR_ENCODER_NOT_FOUND);
    track->layout = *settings->layout;
    track->time = AVRational{1, track->layout.fps};
    track->preset = settings->preset;
    track->crf = settings->crf;
    track->maxRateKbps = settings->maxRateKbps;
    track->live = settings->live;
    track->segmentPictures = liveSegmentPictures(track);
    track->expectedPictures = settings->expectedPictures;
    track->globalHeader = globalHeader;
    track->threaded = threads > 0;
    track->weightTotal = std::max(threads, 1);
    track->weightFree = track->weightTotal;
    track->weightTurn = 0;
    track->muxer = muxer;
    // The stream's parameters (and its SPS and PPS) are those every segment's x264 has.
    AVCodecContext* video = nullptr;
    int status = openX264(track, 1, &video, what);
    if (status < 0) return status;
    track->parameters = avcodec_parameters_alloc();
    status = track->parameters ? avcodec_parameters_from_context(track->parameters, video) : AVERROR(ENOMEM);
    avcodec_free_context(&video);
    if (status < 0) return failedAs(what, "out of memory", status);

    int graphs = std::max(threads, 1);
    for (int i = 0; i < graphs; i++) {
        PictureGraph* graph = nullptr;
        status = pictureGraphCreate(&graph, &track->layout, settings->overlayText, what);
        if (status < 0) return status;
        track->graphs.push_back(graph);
    }
    for (int i = 0; i < videoTrackPoolPictures(track->segmentPictures, threads); i++) {
        uint16_t* buffer = faultPoint("video.buffer") ? nullptr : new (std::nothrow) uint16_t[BOARD_PIXELS];
        if (!buffer) return failedAs(what, "out of memory", AVERROR(ENOMEM));
        track->buffers.push_back(buffer);
        track->queue.freeBuffers.push_back(buffer);
    }
    return 0;
}

// Takes every packet the encoder has ready, stamped `offset` pictures later, into `packets`.
static int drainVideo(AVCodecContext* video, int64_t offset, std::vector<AVPacket*>* packets, const char** what)
{
    while (true) {
        AVPacket* packet = faultPoint("x264.packet") ? nullptr : av_packet_alloc();
        if (!packet) return failedAs(what, "out of memory", AVERROR(ENOMEM));
        int status = avcodec_receive_packet(video, packet);
        if (status < 0) av_packet_free(&packet);
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return 0;
        if (status < 0) return failedAs(what, "the video encoder failed", status);
        packet->pts += offset;
        packet->dts += offset;
        // Every picture lasts one frame; stamped so, the last one counts in the stream's length.
        if (packet->duration == 0) packet->duration = 1;
        packets->push_back(packet);
    }
}

// Waits until the segment has picture `i`, or is closed without it (false).
static bool awaitPicture(VideoTrack* track, VideoSegment* segment, int i)
{
    std::unique_lock<std::mutex> hold(track->queue.lock);
    segment->arrived.wait(hold, [&] { return track->queue.stopped || i < segment->count || segment->closed; });
    return !track->queue.stopped && i < segment->count;
}

// Each picture's slot is given back as soon as the picture is made into its frame, so that the
// caller can draw ahead into it while x264 works; a segment that stops at a failure keeps the
// slots it has (the track frees them all at the end).
int videoTrackEncodeSegment(VideoTrack* track, VideoSegment* segment, PictureGraph* graph, const char** what)
{
    AVCodecContext* video = nullptr;
    AVFrame* picture = av_frame_alloc();
    int weight = segmentWeight(track, segment);
    {
        std::unique_lock<std::mutex> hold(track->queue.lock);
        // In the segments' order: a later segment's x264 taking the shares first could wait for
        // pictures the pool cannot take while this one's wait to be made into frames.
        track->weightFreed.wait(hold, [&] {
            return track->queue.stopped || (segment->index == track->weightTurn && track->weightFree >= weight);
        });
        track->weightFree -= weight;
        track->weightTurn++;
        track->weightFreed.notify_all();
    }
    int status = picture ? openX264(track, segment->threads, &video, what) : failedAs(what, "out of memory", AVERROR(ENOMEM));
    for (int i = 0; status == 0 && awaitPicture(track, segment, i); i++) {
        int made = pictureGraphRun(graph, segment->pixels[size_t(i)], segment->first + i, picture);
        if (made < 0) {
            status = failedAs(what, "the picture's scaling failed", made);
            break;
        }
        segmentQueueFreeBuffer(&track->queue, &segment->pixels[size_t(i)]);
        picture->pts = i;
        made = avcodec_send_frame(video, picture);
        if (faultPoint("x264.frame")) made = AVERROR(EINVAL);
        if (made < 0) status = failedAs(what, "the video encoder refused a frame", made);
        else status = drainVideo(video, segment->first, &segment->packets, what);
        if (status == 0) status = handAsEncoded(track, segment);
    }
    // Stopped by another part's failure: not encoded, though nothing failed here.
    if (status == 0 && track->queue.stopped) status = AVERROR_EXIT;
    if (status == 0) {
        avcodec_send_frame(video, nullptr);
        status = drainVideo(video, segment->first, &segment->packets, what);
    }
    avcodec_free_context(&video);
    av_frame_free(&picture);
    {
        std::lock_guard<std::mutex> hold(track->queue.lock);
        track->weightFree += weight;
        track->weightFreed.notify_all();
    }
    if (status < 0) return status;
    segmentQueueDone(&track->queue, segment);
    status = muxerAddSegment(track->muxer, MUX_VIDEO, segment->index, &segment->packets);
    delete segment;
    return status;
}

// The segment being filled is whole (or the video ends); unthreaded, it is encoded now.
static int closeSegment(VideoTrack* track, const char** what)
{
    VideoSegment* segment = track->filling;
    track->filling = nullptr;
    {
        std::lock_guard<std::mutex> hold(track->queue.lock);
        segment->closed = true;
        segment->arrived.notify_all();
    }
    if (track->threaded) return 0;
    return videoTrackEncodeSegment(track, segment, track->graphs[0], what);
}

int videoTrackAddPicture(VideoTrack* track, const uint16_t* pixels, const char** what)
{
    if (!track->filling) {
        VideoSegment* segment = new (std::nothrow) VideoSegment{};
        if (!segment) return failedAs(what, "out of memory", AVERROR(ENOMEM));
        segment->pixels.assign(size_t(track->segmentPictures), nullptr);
        std::lock_guard<std::mutex> hold(track->queue.lock);
        segment->index = track->segmentsMade++;
        segment->first = track->pictures;
        segment->threads = segmentX264Threads(track, segment->first);
        track->queue.segments.push_back(segment);
        // A thread takes it at once and encodes its pictures as they come.
        if (track->threaded) track->queue.toEncode.push_back(segment);
        track->filling = segment;
        track->queue.work.notify_one();
    }
    VideoSegment* segment = track->filling;
    uint16_t* slot = nullptr;
    {
        std::unique_lock<std::mutex> hold(track->queue.lock);
        track->queue.room.wait(hold, [&] { return track->queue.stopped || !track->queue.freeBuffers.empty(); });
        if (track->queue.stopped) return AVERROR_EXIT;
        slot = track->queue.freeBuffers.back();
        track->queue.freeBuffers.pop_back();
    }
    // The slot is the caller's until the picture is counted.
    memcpy(slot, pixels, BOARD_PIXELS * sizeof *pixels);
    {
        std::lock_guard<std::mutex> hold(track->queue.lock);
        segment->pixels[size_t(segment->count)] = slot;
        segment->count++;
        segment->arrived.notify_all();
    }
    track->pictures++;
    return segment->count == track->segmentPictures ? closeSegment(track, what) : 0;
}

int videoTrackEnd(VideoTrack* track, const char** what)
{
    return track->filling ? closeSegment(track, what) : 0;
}

void videoTrackStop(VideoTrack* track)
{
    segmentQueueStop(&track->queue);   // here, where the segments' records are known
    std::lock_guard<std::mutex> hold(track->queue.lock);
    track->weightFreed.notify_all();
}

void videoTrackFree(VideoTrack* track)
{
    for (PictureGraph* graph : track->graphs) pictureGraphDestroy(graph);
    track->graphs.clear();
    for (VideoSegment* segment : track->queue.segments) {
        for (AVPacket*& packet : segment->packets) av_packet_free(&packet);
        delete segment;
    }
    track->queue.segments.clear();
    for (uint16_t* buffer : track->buffers) delete[] buffer;
    track->buffers.clear();
    avcodec_parameters_free(&track->parameters);
}
