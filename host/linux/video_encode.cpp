// The encode stage through FFmpeg: pictures through the picture graph (scale, fill, text,
// yuv420p) and libx264, sound through swresample (48 kHz stereo) and the native AAC encoder, both
// into one muxer.
//
// The video is cut into segments of one closed GOP each. Every segment is encoded by an x264 of
// its own with every setting fixed, so its bytes depend on its pictures and its place in the
// video alone: one thread for most, a fixed number of x264's frame threads for the last few of
// the length the render expects (they are drawn last, and would otherwise each be left on one
// core while the rest stand idle). Several segments are encoded at once (each converting its
// own pictures), and their packets are muxed in order with their timestamps offset by the
// segment's first picture. The sound is cut alike, into segments of about two seconds, each
// encoded by an AAC encoder of its own on a few threads of their own. Packets reach the muxer in
// one order, the two streams merged by decoding time, whichever thread gets there first; so the
// file is the same whatever the machine's cores and however its threads are scheduled. Only how
// many segments are encoded at once follows the cores.
#include "video_encode.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <string>
#include <exception>
#include <thread>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "audio_source.h"
#include "fault_point.h"
#include "host_status.h"
#include "picture_graph.h"
#include "platform.h"
#include "vboard.h"

// What an upload's sound is (the guides ask for AAC-LC at 48 kHz, stereo): the song's mono is
// heard on both sides.
static const int VIDEO_SOUND_RATE = 48000;
static const int VIDEO_SOUND_CHANNELS = 2;
static const int64_t VIDEO_SOUND_BITRATE = 192000;

static const size_t BOARD_PIXELS = size_t(VBOARD_WIDTH) * VBOARD_HEIGHT;

// Segments encoded at once at most: each holds its GOP's pictures (18 MB at 60 frames a
// second), and past this the board, not the encoders, is what the render waits for.
static const int MAX_SEGMENT_THREADS = 16;

// The sound's segments: SOUND_SEGMENT_FRAMES AAC frames each (2.048 s at 48 kHz), each encoded by
// an AAC encoder of its own that starts SOUND_LEAD_FRAMES frames before the segment and runs
// SOUND_TAIL_FRAMES past it, its packets outside the segment dropped. An AAC frame's transform
// overlaps its neighbours' halves, and the encoder picks each frame's window from the sound
// just before it and the frame after, so the decoder's overlap is only seamless where both
// encoders at a cut chose the same windows. Given the same sound around the cut they do, once the
// later encoder has heard a few frames: started two frames before the cut, the frames at it
// decoded with 13-19 dB of error against the song's level (-50 dB elsewhere), from three frames
// on they were clean, and eight leave a margin. The lead and tail cost a tenth more encoding.
static const int SOUND_SEGMENT_FRAMES = 96;
static const int SOUND_LEAD_FRAMES = 8;
static const int SOUND_TAIL_FRAMES = 2;
// Enough that the sound keeps ahead of the pictures: one AAC encoder makes 17-20 seconds of
// sound a second on this kind of machine, about what the whole render does.
static const int SOUND_THREADS = 2;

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

// One closed GOP of the video: its pictures as the board drew them, then its packets.
struct Segment {
    int64_t first;                   // its first picture's number in the video
    int count;                       // pictures in it
    int threads;                     // its x264's frame threads
    uint16_t* pixels;                // count board pictures; given back once encoded
    std::vector<AVPacket*> packets;  // encoded, stamped in the video's time base
    size_t muxed;                    // packets written so far
    bool closed;                     // no more pictures come to it
    bool encoded;
    std::condition_variable arrived; // a picture came, or it closed: its encoder waits here
};

// A segment of the sound: its input (48 kHz, planar), a little more than the frames it gives,
// then its packets.
struct SoundSegment {
    int64_t start;                   // its input's first sample, counted from the song's start
    int64_t capacity;                // samples its input holds when whole
    int64_t keepFrom, keepUntil;     // the packets it gives: stamps in [keepFrom, keepUntil)
    float* samples;                  // capacity samples a channel, one channel after the other;
                                     // given back once encoded
    int64_t count;                   // samples in so far
    std::vector<AVPacket*> packets;  // encoded, stamped from the song's start
    size_t muxed;                    // packets written so far
    bool closed;                     // no more sound comes to it
    bool encoded;
    std::condition_variable arrived; // a frame's worth of sound came, or it closed
};

struct VideoEncoder {
    char path[4096];
    char temp[4200];
    AVFormatContext* format;
    const AVCodec* x264;
    const AVCodec* aac;
    AVCodecContext* audio;            // the stream's parameters, as every sound segment's encoder has them
    AVStream* videoStream;
    AVStream* audioStream;
    AVRational videoTime;             // the video's time base: one picture
    VideoLayout layout;
    std::string preset;
    int crf;
    int maxRateKbps;
    int segmentPictures;              // pictures a segment holds: one GOP
    int64_t expectedPictures;         // the video's length as the render expects it; < 0: unknown
    bool threaded;                    // segments and sound on threads of their own
    // The sound as it comes in, on the caller's thread.
    int channels;                     // the song's, as it comes in
    SwrContext* resampler;            // the song's rate and channels to the video's
    std::vector<float> resampled;     // one call's resampled sound, one plane after the other
    int64_t soundPosition;            // samples resampled so far
    int64_t nextSoundStart;           // where the next sound segment's input begins
    int64_t soundSegmentsMade;
    std::vector<SoundSegment*> soundFilling; // taking sound (two where their inputs overlap)
    bool fileOpen;
    bool finished;

    // Shared between the caller, the segment threads and the sound threads, under `lock`. Each
    // waiter has a condition of its own, so that a picture or a span of sound wakes only the
    // thread that takes it, not every thread of the encoder.
    std::mutex lock;
    std::condition_variable videoWork;    // a segment to take, or the video's end
    std::condition_variable soundWork;    // a sound segment to take, or the sound's end
    std::condition_variable room;         // a buffer given back: the caller waits for it
    std::vector<uint16_t*> buffers;       // every segment's picture buffer
    std::vector<uint16_t*> freeBuffers;
    std::deque<Segment*> segments;        // not yet wholly muxed, in the video's order
    std::deque<Segment*> toEncode;        // begun, waiting for a segment thread
    Segment* filling;                     // the caller's, taking pictures (null between)
    int64_t pictures;                     // pictures given
    bool videoClosed;                     // every segment made
    std::vector<float*> soundBuffers;     // every sound segment's input buffer
    std::vector<float*> freeSoundBuffers;
    std::deque<SoundSegment*> soundSegments; // not yet wholly muxed, in the sound's order
    std::deque<SoundSegment*> soundToEncode; // begun, waiting for a sound thread
    bool soundClosed;                     // every sound segment made
    std::atomic<int> status;              // HOST_OK until a stage fails (or the encoder is dropped)
    std::mutex writing;                   // one thread at a time muxes
    std::vector<PictureGraph*> graphs;    // one a segment thread
    std::vector<std::thread> segmentThreads;
    std::vector<std::thread> soundThreads;
};

// A stage failed (or the encoder is dropped): the first failure is the one kept, and every
// thread, the caller's included, stops waiting. True for the first.
static bool stageFailed(VideoEncoder* encoder, int status)
{
    int expected = HOST_OK;
    bool first = encoder->status.compare_exchange_strong(expected, status);
    std::lock_guard<std::mutex> hold(encoder->lock);
    encoder->videoWork.notify_all();
    encoder->soundWork.notify_all();
    encoder->room.notify_all();
    for (Segment* segment : encoder->segments) segment->arrived.notify_all();
    for (SoundSegment* segment : encoder->soundSegments) segment->arrived.notify_all();
    return first;
}

// A stage failed on `error`: every stage stops, and the first failure alone is told, on one line,
// with the status every later call returns: HOST_NO_MEMORY for memory, HOST_NO_OUTPUT for the
// rest. `what` says which part failed; null for the file's own writes, whose reason (a full
// disk) says it all. Returns the status kept, the first failure's.
static int encodeFailed(VideoEncoder* encoder, const char* what, int error)
{
    bool memory = error == AVERROR(ENOMEM);
    if (stageFailed(encoder, memory ? HOST_NO_MEMORY : HOST_NO_OUTPUT)) {
        char text[256];
        av_strerror(error, text, sizeof text);
        if (memory) hostError("out of memory writing '%s'; a smaller --size or fewer --threads need less", encoder->path);
        else if (what) hostError("cannot write '%s': %s (%s)", encoder->path, what, text);
        else hostError("cannot write '%s': %s", encoder->path, text);
    }
    return encoder->status;
}

static bool failing(const VideoEncoder* encoder)
{
    return encoder->status != HOST_OK;
}

// Segments encoded at once: the cores this process may use, so that a render given a share of
// the machine (taskset, a batch's child) keeps to it.
static int segmentThreads(int threads)
{
    return std::min(MAX_SEGMENT_THREADS, threads > 0 ? threads : hostCoreCount());
}

static bool isMp4Family(const AVFormatContext* format)
{
    return strcmp(format->oformat->name, "mp4") == 0 || strcmp(format->oformat->name, "mov") == 0 ||
           strcmp(format->oformat->name, "ipod") == 0;
}

// The frame threads of the segment starting at picture `first`: several for the last few
// segments the video is expected to have (uncapped), one for the rest.
static int segmentX264Threads(const VideoEncoder* encoder, int64_t first)
{
    if (encoder->maxRateKbps > 0 || encoder->expectedPictures < 0 || first >= encoder->expectedPictures) return 1;
    int64_t fromEnd = (encoder->expectedPictures - first - 1) / encoder->segmentPictures;
    return fromEnd < CLOSING_SEGMENTS ? closingThreads(int(fromEnd)) : 1;
}

// One x264, set up alike for every segment (and for the stream's header) but for its frame
// threads, which leave the stream's parameters (its SPS and PPS) as they are. *out is set only
// when it starts; otherwise nothing is left of it.
static int openX264(VideoEncoder* encoder, int threads, AVCodecContext** out)
{
    AVCodecContext* video = avcodec_alloc_context3(encoder->x264);
    if (!video) return encodeFailed(encoder, "out of memory", AVERROR(ENOMEM));
    const VideoLayout* layout = &encoder->layout;
    video->width = layout->width;
    video->height = layout->height;
    video->pix_fmt = AV_PIX_FMT_YUV420P;
    video->time_base = encoder->videoTime;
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
    av_opt_set(video->priv_data, "preset", encoder->preset.c_str(), 0);
    // High, as the upload guides ask; lossless (crf 0) is only in High 4:4:4 Predictive, which
    // x264 then chooses itself.
    if (encoder->crf > 0) av_opt_set(video->priv_data, "profile", "high", 0);
    av_opt_set_double(video->priv_data, "crf", encoder->crf, 0);
    if (encoder->maxRateKbps > 0) {
        // Quality by crf, under the cap. A segment's buffer starts afresh, so the segment may
        // spend what the buffer starts with and all that fills it meanwhile; x264's own start
        // (90% of a half-second buffer) let every segment spend 1.9 halves of a second's cap
        // (21.8 Mb/s at 1080p against 12). So the two together are one segment's share of the
        // cap: the buffer starts with KEYFRAME_SHARES pictures' share, for the keyframe, and
        // fills at the rate that leaves the other pictures; then no run of segments, the whole
        // file included, carries more than the cap.
        double share = double(encoder->maxRateKbps) * 1000 / layout->fps;   // bits, one picture's
        int pictures = encoder->segmentPictures;
        video->rc_max_rate = int64_t(share * (pictures - KEYFRAME_SHARES) / (pictures - 1) * layout->fps);
        video->rc_buffer_size = int(share * pictures);
        video->rc_initial_buffer_occupancy = int(share * KEYFRAME_SHARES);
    }
    if (encoder->format->oformat->flags & AVFMT_GLOBALHEADER) video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int status = avcodec_open2(video, encoder->x264, nullptr);
    if (faultPoint("x264.open")) status = AVERROR_EXTERNAL;
    // Every segment is decoded with the stream's one set of parameters.
    const AVCodecParameters* stream = encoder->videoStream->codecpar;
    if (status < 0) status = encodeFailed(encoder, "cannot start libx264", status);
    else if (stream->extradata && (video->extradata_size != stream->extradata_size ||
                                   memcmp(video->extradata, stream->extradata, size_t(stream->extradata_size)) != 0))
        status = encodeFailed(encoder, "a segment's x264 made other stream parameters", AVERROR_BUG);
    if (status != HOST_OK) {
        avcodec_free_context(&video);
        return status;
    }
    *out = video;
    return HOST_OK;
}

static int openVideo(VideoEncoder* encoder, const EncodeSettings* settings)
{
    encoder->x264 = avcodec_find_encoder_by_name("libx264");
    if (!encoder->x264) {
        hostError("this FFmpeg has no libx264 encoder; install libavcodec with x264 (scripts/setup.sh)");
        return HOST_NO_OUTPUT;
    }
    encoder->layout = *settings->layout;
    encoder->videoTime = AVRational{1, encoder->layout.fps};
    encoder->preset = settings->preset;
    encoder->crf = settings->crf;
    encoder->maxRateKbps = settings->maxRateKbps;
    encoder->segmentPictures = encoder->layout.fps / 2;
    encoder->expectedPictures = settings->expectedPictures;
    encoder->videoStream = avformat_new_stream(encoder->format, nullptr);
    if (!encoder->videoStream) return encodeFailed(encoder, "out of memory", AVERROR(ENOMEM));
    // The stream's parameters (and its SPS and PPS) are those every segment's x264 has.
    AVCodecContext* video = nullptr;
    int status = openX264(encoder, 1, &video);
    if (status == HOST_OK) {
        avcodec_parameters_from_context(encoder->videoStream->codecpar, video);
        encoder->videoStream->time_base = video->time_base;
    }
    avcodec_free_context(&video);
    if (status != HOST_OK) return status;

    int graphs = encoder->threaded ? segmentThreads(settings->threads) : 1;
    for (int i = 0; i < graphs; i++) {
        PictureGraph* graph = nullptr;
        const char* what = nullptr;
        status = pictureGraphCreate(&graph, &encoder->layout, settings->overlayText, &what);
        if (status < 0) return encodeFailed(encoder, what, status);
        encoder->graphs.push_back(graph);
    }
    // Segments taking pictures, being encoded, and one filling beside them.
    size_t bytes = BOARD_PIXELS * size_t(encoder->segmentPictures);
    for (int i = 0; i < graphs + 1; i++) {
        uint16_t* buffer = faultPoint("video.buffer") ? nullptr : new (std::nothrow) uint16_t[bytes];
        if (!buffer) return encodeFailed(encoder, "out of memory", AVERROR(ENOMEM));
        encoder->buffers.push_back(buffer);
        encoder->freeBuffers.push_back(buffer);
    }
    return HOST_OK;
}

// One AAC encoder, set up alike for the stream's header and every sound segment. *out is set
// only when it starts; otherwise nothing is left of it.
static int openAac(VideoEncoder* encoder, AVCodecContext** out)
{
    AVCodecContext* audio = avcodec_alloc_context3(encoder->aac);
    if (!audio) return encodeFailed(encoder, "out of memory", AVERROR(ENOMEM));
    audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
    audio->sample_rate = VIDEO_SOUND_RATE;
    av_channel_layout_default(&audio->ch_layout, VIDEO_SOUND_CHANNELS);
    audio->bit_rate = VIDEO_SOUND_BITRATE;
    audio->profile = FF_PROFILE_AAC_LOW;
    audio->time_base = AVRational{1, VIDEO_SOUND_RATE};
    if (encoder->format->oformat->flags & AVFMT_GLOBALHEADER) audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // The default two-loop coder spends more time than the whole picture pipeline; the fast
    // coder is near it in quality at these rates.
    av_opt_set(audio->priv_data, "aac_coder", "fast", 0);
    int status = avcodec_open2(audio, encoder->aac, nullptr);
    if (faultPoint("aac.open")) status = AVERROR(EINVAL);
    const AVCodecContext* stream = encoder->audio;
    if (status < 0) status = encodeFailed(encoder, "cannot start the AAC encoder", status);
    else if (stream && (audio->extradata_size != stream->extradata_size || audio->frame_size != stream->frame_size ||
                        (audio->extradata_size > 0 &&
                         memcmp(audio->extradata, stream->extradata, size_t(audio->extradata_size)) != 0)))
        status = encodeFailed(encoder, "a sound segment's encoder made other stream parameters", AVERROR_BUG);
    if (status != HOST_OK) {
        avcodec_free_context(&audio);
        return status;
    }
    *out = audio;
    return HOST_OK;
}

static int openAudio(VideoEncoder* encoder, const EncodeSettings* settings)
{
    encoder->aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!encoder->aac) {
        hostError("this FFmpeg has no AAC encoder");
        return HOST_NO_OUTPUT;
    }
    encoder->audioStream = avformat_new_stream(encoder->format, nullptr);
    if (!encoder->audioStream) return encodeFailed(encoder, "out of memory", AVERROR(ENOMEM));
    int status = openAac(encoder, &encoder->audio);
    if (status != HOST_OK) return status;
    AVCodecContext* audio = encoder->audio;
    avcodec_parameters_from_context(encoder->audioStream->codecpar, audio);
    encoder->audioStream->time_base = audio->time_base;

    // The song's rate and channels to 48 kHz stereo; a mono song is the same on both sides, at
    // its own level (the default matrix would lower it by 3 dB).
    encoder->channels = settings->channelCount;
    AVChannelLayout in{};
    av_channel_layout_default(&in, settings->channelCount);
    status = swr_alloc_set_opts2(&encoder->resampler, &audio->ch_layout, AV_SAMPLE_FMT_FLTP, VIDEO_SOUND_RATE, &in,
                                 AV_SAMPLE_FMT_FLT, settings->rate, 0, nullptr);
    av_channel_layout_uninit(&in);
    if (status >= 0 && settings->channelCount == 1) {
        const double both[2] = {1.0, 1.0};
        status = swr_set_matrix(encoder->resampler, both, 1);
    }
    if (status >= 0) status = swr_init(encoder->resampler);
    if (status < 0) return encodeFailed(encoder, "cannot resample the sound", status);
    // At most two segments take sound at once; the others wait for or are on a sound thread.
    int buffers = encoder->threaded ? SOUND_THREADS + 2 : 2;
    size_t floats = size_t(SOUND_LEAD_FRAMES + SOUND_SEGMENT_FRAMES + SOUND_TAIL_FRAMES) * size_t(audio->frame_size) *
                    VIDEO_SOUND_CHANNELS;
    for (int i = 0; i < buffers; i++) {
        float* buffer = faultPoint("sound.buffer") ? nullptr : new (std::nothrow) float[floats];
        if (!buffer) return encodeFailed(encoder, "out of memory", AVERROR(ENOMEM));
        encoder->soundBuffers.push_back(buffer);
        encoder->freeSoundBuffers.push_back(buffer);
    }
    return HOST_OK;
}

// The song's title, artist, album and date as the file's own tags (MP4's ilst atoms, MKV's
// tags), which players and upload pages read.
static void writeTags(VideoEncoder* encoder, const SongTags* tags)
{
    if (!tags) return;
    const char* fields[][2] = {{"title", tags->title}, {"artist", tags->artist}, {"album", tags->album}, {"date", tags->date}};
    for (const auto& field : fields)
        if (field[1][0]) av_dict_set(&encoder->format->metadata, field[0], field[1], 0);
}


static void soundStage(VideoEncoder* encoder);
static void segmentStage(VideoEncoder* encoder, PictureGraph* graph);

// One stage's thread more; false when the system gives none (a process's limit on threads, or
// no memory for its stack).
template <typename Stage, typename... Args> static bool startThread(std::vector<std::thread>* threads, Stage stage, Args... args)
{
    if (faultPoint("encoder.thread")) return false;
    try {
        threads->emplace_back(stage, args...);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

int videoEncodeCreate(VideoEncoder** out, const EncodeSettings* settings)
{
    av_log_set_level(AV_LOG_QUIET);   // our own one-line reasons replace FFmpeg's messages
    VideoEncoder* encoder = new (std::nothrow) VideoEncoder{};
    if (!encoder) {
        hostError("out of memory writing '%s'; a smaller --size or fewer --threads need less", settings->path);
        return HOST_NO_MEMORY;
    }
    encoder->status = HOST_OK;
    encoder->threaded = settings->threads != 1;
    snprintf(encoder->path, sizeof encoder->path, "%s", settings->path);
    snprintf(encoder->temp, sizeof encoder->temp, "%s.part%d", settings->path, int(getpid()));
    // The format follows the final name; the bytes go to the temporary file.
    int status = avformat_alloc_output_context2(&encoder->format, nullptr, nullptr, settings->path);
    if (status < 0 || !encoder->format) {
        hostError("cannot tell a video format from the name '%s'; end it in .mp4 (or .mkv, .mov), or in %%05d.png for images",
                  settings->path);
        videoEncodeDestroy(encoder);
        return HOST_USAGE;
    }
    // The muxer's own name for the file is the temporary one: moving the index to the front
    // reads the file back by that name, which must be the file being written.
    av_freep(&encoder->format->url);
    encoder->format->url = av_strdup(encoder->temp);
    status = encoder->format->url ? avio_open(&encoder->format->pb, encoder->temp, AVIO_FLAG_WRITE) : AVERROR(ENOMEM);
    if (status < 0) {
        status = encodeFailed(encoder, nullptr, status);
        videoEncodeDestroy(encoder);
        return status;
    }
    encoder->fileOpen = true;
    int result = openVideo(encoder, settings);
    if (result == HOST_OK) result = openAudio(encoder, settings);
    if (result == HOST_OK) {
        writeTags(encoder, settings->tags);
        // MP4 and MOV with the index first ("fast start"), so a player or an upload page can
        // begin before the whole file has arrived.
        AVDictionary* options = nullptr;
        if (isMp4Family(encoder->format)) av_dict_set(&options, "movflags", "+faststart", 0);
        status = avformat_write_header(encoder->format, &options);
        if (faultPoint("video.header")) status = AVERROR(ENOSPC);
        av_dict_free(&options);
        if (status < 0) result = encodeFailed(encoder, nullptr, status);
    }
    if (result == HOST_OK && encoder->threaded) {
        bool started = true;
        for (int i = 0; started && i < SOUND_THREADS; i++) started = startThread(&encoder->soundThreads, soundStage, encoder);
        for (size_t i = 0; started && i < encoder->graphs.size(); i++)
            started = startThread(&encoder->segmentThreads, segmentStage, encoder, encoder->graphs[i]);
        // Those started stop at the failure, and are joined as the encoder goes.
        if (!started) result = encodeFailed(encoder, "cannot start a thread", AVERROR(ENOMEM));
    }
    if (result != HOST_OK) {
        videoEncodeDestroy(encoder);
        return result;
    }
    *out = encoder;
    return HOST_OK;
}

// The front segment's next packet, under the lock; null while that segment is not yet encoded,
// or when none is left. Segments wholly muxed are let go.
template <typename SegmentKind> static AVPacket* nextOf(std::deque<SegmentKind*>* segments)
{
    while (!segments->empty()) {
        SegmentKind* segment = segments->front();
        if (!segment->encoded) return nullptr;
        if (segment->muxed < segment->packets.size()) return segment->packets[segment->muxed];
        segments->pop_front();
        delete segment;
    }
    return nullptr;
}

// The next packet for the muxer, under the lock: of the next video packet and the next sound
// packet, the one that decodes first (the video's at a tie); null while the one that would
// come next is not known yet (its segment not encoded).
static AVPacket* nextToMux(VideoEncoder* encoder, bool* isVideo)
{
    AVPacket* video = nextOf(&encoder->segments);
    AVPacket* audio = nextOf(&encoder->soundSegments);
    bool videoOver = !video && encoder->segments.empty() && encoder->videoClosed;
    bool audioOver = !audio && encoder->soundSegments.empty() && encoder->soundClosed;
    if (video && audio) *isVideo = av_compare_ts(video->dts, encoder->videoTime, audio->dts, encoder->audio->time_base) <= 0;
    else if (video && audioOver) *isVideo = true;
    else if (audio && videoOver) *isVideo = false;
    else return nullptr;
    return *isVideo ? video : audio;
}

static int writePacket(VideoEncoder* encoder, bool isVideo, AVPacket* packet)
{
    AVStream* stream = isVideo ? encoder->videoStream : encoder->audioStream;
    av_packet_rescale_ts(packet, isVideo ? encoder->videoTime : encoder->audio->time_base, stream->time_base);
    packet->stream_index = stream->index;
    int status = av_interleaved_write_frame(encoder->format, packet);
    if (faultPoint(isVideo ? "video.write" : "sound.write")) status = AVERROR(ENOSPC);
    // Failed while this thread still muxes: no other thread writes after it.
    if (status < 0) return encodeFailed(encoder, nullptr, status);
    return HOST_OK;
}

// Writes every packet whose turn has come; called by whichever thread has just made packets.
static int muxReady(VideoEncoder* encoder)
{
    std::lock_guard<std::mutex> one(encoder->writing);
    while (!failing(encoder)) {
        bool isVideo = false;
        AVPacket* packet;
        {
            std::lock_guard<std::mutex> hold(encoder->lock);
            packet = nextToMux(encoder, &isVideo);
            if (!packet) return HOST_OK;
            if (isVideo) encoder->segments.front()->packets[encoder->segments.front()->muxed++] = nullptr;
            else encoder->soundSegments.front()->packets[encoder->soundSegments.front()->muxed++] = nullptr;
        }
        int status = writePacket(encoder, isVideo, packet);
        av_packet_free(&packet);
        if (status != HOST_OK) return status;
    }
    return encoder->status;
}

// Takes every packet the encoder has ready, stamped `offset` pictures later, into `packets`.
static int drainVideo(VideoEncoder* encoder, AVCodecContext* video, int64_t offset, std::vector<AVPacket*>* packets)
{
    while (true) {
        AVPacket* packet = faultPoint("x264.packet") ? nullptr : av_packet_alloc();
        if (!packet) return encodeFailed(encoder, "out of memory", AVERROR(ENOMEM));
        int status = avcodec_receive_packet(video, packet);
        if (status < 0) av_packet_free(&packet);
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return HOST_OK;
        if (status < 0) return encodeFailed(encoder, "the video encoder failed", status);
        packet->pts += offset;
        packet->dts += offset;
        // Every picture lasts one frame; stamped so, the last one counts in the stream's length.
        if (packet->duration == 0) packet->duration = 1;
        packets->push_back(packet);
    }
}

// Waits until the segment has picture `i`, or is closed without it (false).
static bool awaitPicture(VideoEncoder* encoder, Segment* segment, int i)
{
    std::unique_lock<std::mutex> hold(encoder->lock);
    segment->arrived.wait(hold, [&] { return failing(encoder) || i < segment->count || segment->closed; });
    return !failing(encoder) && i < segment->count;
}

// One segment: its pictures into the video's frame as they come, through an x264 of its own.
// Its picture buffer is given back only once every picture is read: a segment that stops at a
// failure keeps it, as the caller may still be filling it (the encoder frees it at the end).
static int encodeSegment(VideoEncoder* encoder, Segment* segment, PictureGraph* graph)
{
    AVCodecContext* video = nullptr;
    AVFrame* picture = av_frame_alloc();
    int status = picture ? openX264(encoder, segment->threads, &video) : encodeFailed(encoder, "out of memory", AVERROR(ENOMEM));
    for (int i = 0; status == HOST_OK && awaitPicture(encoder, segment, i); i++) {
        int made = pictureGraphRun(graph, segment->pixels + BOARD_PIXELS * i, segment->first + i, picture);
        if (made < 0) {
            status = encodeFailed(encoder, "the picture's scaling failed", made);
            break;
        }
        picture->pts = i;
        made = avcodec_send_frame(video, picture);
        if (faultPoint("x264.frame")) made = AVERROR(EINVAL);
        if (made < 0) status = encodeFailed(encoder, "the video encoder refused a frame", made);
        else status = drainVideo(encoder, video, segment->first, &segment->packets);
    }
    // Stopped by another stage's failure: not encoded, though nothing failed here.
    if (status == HOST_OK && failing(encoder)) status = encoder->status;
    if (status == HOST_OK) {
        avcodec_send_frame(video, nullptr);
        status = drainVideo(encoder, video, segment->first, &segment->packets);
    }
    avcodec_free_context(&video);
    av_frame_free(&picture);
    std::lock_guard<std::mutex> hold(encoder->lock);
    if (status == HOST_OK) {
        encoder->freeBuffers.push_back(segment->pixels);
        segment->pixels = nullptr;
        segment->encoded = true;
        encoder->room.notify_all();
    }
    return status;
}

// A segment thread: segments one after another, each muxed as far as it can be once encoded.
static void segmentStage(VideoEncoder* encoder, PictureGraph* graph)
{
    pthread_setname_np(pthread_self(), "x264 segment");
    while (true) {
        Segment* segment;
        {
            std::unique_lock<std::mutex> hold(encoder->lock);
            encoder->videoWork.wait(hold, [&] { return failing(encoder) || !encoder->toEncode.empty() || encoder->videoClosed; });
            if (failing(encoder) || encoder->toEncode.empty()) return;
            segment = encoder->toEncode.front();
            encoder->toEncode.pop_front();
        }
        int status = encodeSegment(encoder, segment, graph);
        if (status == HOST_OK) status = muxReady(encoder);
        if (status != HOST_OK) {
            stageFailed(encoder, status);
            return;
        }
    }
}

// The segment being filled is whole (or the video ends); unthreaded, it is encoded now.
static int closeSegment(VideoEncoder* encoder)
{
    Segment* segment = encoder->filling;
    encoder->filling = nullptr;
    {
        std::lock_guard<std::mutex> hold(encoder->lock);
        segment->closed = true;
        segment->arrived.notify_all();
    }
    if (encoder->threaded) return HOST_OK;
    int status = encodeSegment(encoder, segment, encoder->graphs[0]);
    return status == HOST_OK ? muxReady(encoder) : status;
}

int videoEncodeFrame(VideoEncoder* encoder, const uint16_t* pixels)
{
    if (failing(encoder)) return encoder->status;
    if (!encoder->filling) {
        Segment* segment = new (std::nothrow) Segment{};
        if (!segment) return encodeFailed(encoder, "out of memory", AVERROR(ENOMEM));
        std::unique_lock<std::mutex> hold(encoder->lock);
        encoder->room.wait(hold, [&] { return failing(encoder) || !encoder->freeBuffers.empty(); });
        if (failing(encoder)) {
            delete segment;
            return encoder->status;
        }
        segment->first = encoder->pictures;
        segment->threads = segmentX264Threads(encoder, segment->first);
        segment->pixels = encoder->freeBuffers.back();
        encoder->freeBuffers.pop_back();
        encoder->segments.push_back(segment);
        // A segment thread takes it at once and encodes its pictures as they come.
        if (encoder->threaded) encoder->toEncode.push_back(segment);
        encoder->filling = segment;
        encoder->videoWork.notify_one();
    }
    Segment* segment = encoder->filling;
    memcpy(segment->pixels + BOARD_PIXELS * segment->count, pixels, BOARD_PIXELS * sizeof *pixels);
    {
        std::lock_guard<std::mutex> hold(encoder->lock);
        segment->count++;
        segment->arrived.notify_all();
    }
    encoder->pictures++;
    int status = segment->count == encoder->segmentPictures ? closeSegment(encoder) : HOST_OK;
    return status == HOST_OK ? int(encoder->status) : status;
}

// Takes every packet a sound segment's encoder has ready: those stamped inside the segment,
// stamped from the song's start; the lead's and tail's are dropped.
static int drainSound(VideoEncoder* encoder, AVCodecContext* audio, SoundSegment* segment)
{
    while (true) {
        AVPacket* packet = faultPoint("aac.packet") ? nullptr : av_packet_alloc();
        if (!packet) return encodeFailed(encoder, "out of memory", AVERROR(ENOMEM));
        int status = avcodec_receive_packet(audio, packet);
        if (status < 0) av_packet_free(&packet);
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return HOST_OK;
        if (status < 0) return encodeFailed(encoder, "the audio encoder failed", status);
        packet->pts += segment->start;
        packet->dts += segment->start;
        if (packet->pts >= segment->keepFrom && packet->pts < segment->keepUntil) segment->packets.push_back(packet);
        else av_packet_free(&packet);
    }
}

// Sends `count` samples of the segment's input from `at` on as one AAC frame.
static int sendSound(VideoEncoder* encoder, AVCodecContext* audio, AVFrame* sound, SoundSegment* segment, int64_t at,
                     int count)
{
    int status = av_frame_make_writable(sound);
    if (status < 0) return encodeFailed(encoder, "out of memory", status);
    sound->nb_samples = count;
    for (int channel = 0; channel < VIDEO_SOUND_CHANNELS; channel++)
        memcpy(sound->data[channel], segment->samples + channel * segment->capacity + at, size_t(count) * sizeof(float));
    sound->pts = at;
    status = avcodec_send_frame(audio, sound);
    if (faultPoint("aac.frame")) status = AVERROR(EINVAL);
    if (status < 0) return encodeFailed(encoder, "the audio encoder refused a frame", status);
    return drainSound(encoder, audio, segment);
}

// Waits until the segment has `want` samples, or is closed (*closed): the samples it has then;
// -1 when a stage failed.
static int64_t awaitSound(VideoEncoder* encoder, SoundSegment* segment, int64_t want, bool* closed)
{
    std::unique_lock<std::mutex> hold(encoder->lock);
    segment->arrived.wait(hold, [&] { return failing(encoder) || segment->count >= want || segment->closed; });
    *closed = segment->closed;
    return failing(encoder) ? -1 : segment->count;
}

// One sound segment: its input through an AAC encoder of its own, a frame at a time as it
// comes, the short last frame of the song included. Its input buffer is given back only once
// all of it is read: a segment that stops at a failure keeps it, as the caller may still be
// filling it (the encoder frees it at the end).
static int encodeSoundSegment(VideoEncoder* encoder, SoundSegment* segment)
{
    AVCodecContext* audio = nullptr;
    AVFrame* sound = av_frame_alloc();
    int status = sound ? openAac(encoder, &audio) : encodeFailed(encoder, "out of memory", AVERROR(ENOMEM));
    int frameSize = audio ? audio->frame_size : 0;
    if (status == HOST_OK) {
        sound->format = AV_SAMPLE_FMT_FLTP;
        sound->sample_rate = audio->sample_rate;
        sound->nb_samples = frameSize;
        av_channel_layout_copy(&sound->ch_layout, &audio->ch_layout);
        int made = av_frame_get_buffer(sound, 0);
        if (made < 0) status = encodeFailed(encoder, "out of memory", made);
    }
    int64_t sent = 0;
    while (status == HOST_OK) {
        bool closed = false;
        int64_t have = awaitSound(encoder, segment, sent + frameSize, &closed);
        if (have < 0) {
            status = encoder->status;
            break;
        }
        for (; status == HOST_OK && have - sent >= frameSize; sent += frameSize)
            status = sendSound(encoder, audio, sound, segment, sent, frameSize);
        if (!closed || status != HOST_OK) continue;
        int left = int(have - sent);
        if (left > 0) {
            // The native AAC encoder takes a short last frame; pad for one that does not.
            if (!(audio->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME)) {
                for (int channel = 0; channel < VIDEO_SOUND_CHANNELS; channel++)
                    std::fill_n(segment->samples + channel * segment->capacity + have, frameSize - left, 0.0f);
                left = frameSize;
            }
            status = sendSound(encoder, audio, sound, segment, sent, left);
        }
        if (status == HOST_OK) {
            avcodec_send_frame(audio, nullptr);
            status = drainSound(encoder, audio, segment);
        }
        break;
    }
    avcodec_free_context(&audio);
    av_frame_free(&sound);
    std::lock_guard<std::mutex> hold(encoder->lock);
    if (status == HOST_OK) {
        encoder->freeSoundBuffers.push_back(segment->samples);
        segment->samples = nullptr;
        segment->encoded = true;
        encoder->room.notify_all();
    }
    return status;
}

// A sound thread: sound segments one after another, each muxed as far as it can be once encoded.
static void soundStage(VideoEncoder* encoder)
{
    pthread_setname_np(pthread_self(), "aac sound");
    while (true) {
        SoundSegment* segment;
        {
            std::unique_lock<std::mutex> hold(encoder->lock);
            encoder->soundWork.wait(hold,
                                    [&] { return failing(encoder) || !encoder->soundToEncode.empty() || encoder->soundClosed; });
            if (failing(encoder) || encoder->soundToEncode.empty()) return;
            segment = encoder->soundToEncode.front();
            encoder->soundToEncode.pop_front();
        }
        int status = encodeSoundSegment(encoder, segment);
        if (status == HOST_OK) status = muxReady(encoder);
        if (status != HOST_OK) {
            stageFailed(encoder, status);
            return;
        }
    }
}

// The next sound segment, whose input begins where the sound now is. The first starts with the
// song; every later one SOUND_LEAD_FRAMES before the frames it gives.
static int openSoundSegment(VideoEncoder* encoder)
{
    SoundSegment* segment = new (std::nothrow) SoundSegment{};
    if (!segment) return encodeFailed(encoder, "out of memory", AVERROR(ENOMEM));
    int64_t frame = encoder->audio->frame_size, m = encoder->soundSegmentsMade++;
    std::unique_lock<std::mutex> hold(encoder->lock);
    encoder->room.wait(hold, [&] { return failing(encoder) || !encoder->freeSoundBuffers.empty(); });
    if (failing(encoder)) {
        delete segment;
        return encoder->status;
    }
    segment->start = encoder->nextSoundStart;
    int64_t first = m * SOUND_SEGMENT_FRAMES, next = first + SOUND_SEGMENT_FRAMES;
    segment->capacity = (next + SOUND_TAIL_FRAMES) * frame - segment->start;
    // The encoder stamps a frame's packet one frame early (its priming): packet k of the sound
    // is stamped (k - 1) frames.
    segment->keepFrom = (first - 1) * frame;
    segment->keepUntil = (next - 1) * frame;
    segment->samples = encoder->freeSoundBuffers.back();
    encoder->freeSoundBuffers.pop_back();
    encoder->soundSegments.push_back(segment);
    if (encoder->threaded) encoder->soundToEncode.push_back(segment);
    encoder->soundFilling.push_back(segment);
    encoder->nextSoundStart = (next - SOUND_LEAD_FRAMES) * frame;
    encoder->soundWork.notify_one();
    return HOST_OK;
}

// A sound segment has all its input (or the song ended); unthreaded, it is encoded now.
static int closeSoundSegment(VideoEncoder* encoder, SoundSegment* segment)
{
    encoder->soundFilling.erase(std::find(encoder->soundFilling.begin(), encoder->soundFilling.end(), segment));
    {
        std::lock_guard<std::mutex> hold(encoder->lock);
        segment->closed = true;
        segment->arrived.notify_all();
    }
    if (encoder->threaded) return HOST_OK;
    int status = encodeSoundSegment(encoder, segment);
    return status == HOST_OK ? muxReady(encoder) : status;
}

// `count` resampled samples a channel (`planes`, each `stride` apart) into every segment whose
// input holds them, opening segments where their input begins and closing them once whole.
static int takeSound(VideoEncoder* encoder, const float* planes, int64_t stride, int64_t count)
{
    int64_t done = 0;
    while (done < count) {
        int64_t at = encoder->soundPosition + done;
        if (at == encoder->nextSoundStart) {
            int status = openSoundSegment(encoder);
            if (status != HOST_OK) return status;
        }
        int64_t until = std::min(encoder->soundPosition + count, encoder->nextSoundStart);
        for (size_t i = 0; i < encoder->soundFilling.size();) {
            SoundSegment* segment = encoder->soundFilling[i];
            int64_t end = std::min(until, segment->start + segment->capacity);
            for (int channel = 0; channel < VIDEO_SOUND_CHANNELS; channel++)
                memcpy(segment->samples + channel * segment->capacity + (at - segment->start),
                       planes + channel * stride + (at - encoder->soundPosition), size_t(end - at) * sizeof(float));
            {
                // Its encoder takes a frame at a time: it is woken when one more is whole.
                int64_t frame = encoder->audio->frame_size;
                std::lock_guard<std::mutex> hold(encoder->lock);
                bool wholeFrame = (end - segment->start) / frame > segment->count / frame;
                segment->count = end - segment->start;
                if (wholeFrame) segment->arrived.notify_all();
            }
            if (segment->count < segment->capacity) {
                i++;
                continue;
            }
            int status = closeSoundSegment(encoder, segment);
            if (status != HOST_OK) return status;
        }
        done = until - encoder->soundPosition;
    }
    encoder->soundPosition += count;
    return HOST_OK;
}

// Resamples `frames` interleaved samples (null: what the resampler still holds) and hands them
// to the sound segments.
static int encodeSound(VideoEncoder* encoder, const float* samples, int frames)
{
    int room = swr_get_out_samples(encoder->resampler, frames);
    if (room < 0) return encodeFailed(encoder, "cannot resample the sound", room);
    encoder->resampled.resize(size_t(room) * VIDEO_SOUND_CHANNELS + 1);
    uint8_t* planes[VIDEO_SOUND_CHANNELS];
    for (int channel = 0; channel < VIDEO_SOUND_CHANNELS; channel++)
        planes[channel] = reinterpret_cast<uint8_t*>(encoder->resampled.data() + size_t(channel) * room);
    const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(samples)};
    int made = swr_convert(encoder->resampler, planes, room, samples ? in : nullptr, samples ? frames : 0);
    if (made < 0) return encodeFailed(encoder, "cannot resample the sound", made);
    return takeSound(encoder, encoder->resampled.data(), room, made);
}

// The sound's end: what the resampler holds, then every segment still taking sound closed.
static int endSound(VideoEncoder* encoder)
{
    int status = encodeSound(encoder, nullptr, 0);
    while (status == HOST_OK && !encoder->soundFilling.empty())
        status = closeSoundSegment(encoder, encoder->soundFilling.front());
    std::lock_guard<std::mutex> hold(encoder->lock);
    encoder->soundClosed = true;
    encoder->soundWork.notify_all();
    return status;
}

int videoEncodeAudio(VideoEncoder* encoder, const float* samples, int frames)
{
    if (failing(encoder)) return encoder->status;
    int status = encodeSound(encoder, samples, frames);
    return status == HOST_OK ? int(encoder->status) : status;
}

// Tells every stage that nothing more comes, and waits for them to end.
static void joinStages(VideoEncoder* encoder)
{
    {
        std::lock_guard<std::mutex> hold(encoder->lock);
        encoder->videoClosed = true;
        encoder->soundClosed = true;
        encoder->videoWork.notify_all();
        encoder->soundWork.notify_all();
    }
    for (std::thread& thread : encoder->soundThreads) thread.join();
    encoder->soundThreads.clear();
    for (std::thread& thread : encoder->segmentThreads) thread.join();
    encoder->segmentThreads.clear();
}

int videoEncodeFinish(VideoEncoder* encoder)
{
    int status = encoder->status;
    if (status == HOST_OK && encoder->filling) status = closeSegment(encoder);
    if (status == HOST_OK) status = endSound(encoder);
    joinStages(encoder);
    if (failing(encoder)) return encoder->status;
    status = muxReady(encoder);
    if (status != HOST_OK) return status;
    if (!encoder->segments.empty() || !encoder->soundSegments.empty())
        return encodeFailed(encoder, "packets were left behind", AVERROR_BUG);
    // The trailer writes the index and moves it to the front; closing writes what is buffered.
    status = av_write_trailer(encoder->format);
    if (faultPoint("video.trailer")) status = AVERROR(ENOSPC);
    if (status < 0) return encodeFailed(encoder, nullptr, status);
    status = avio_closep(&encoder->format->pb);
    encoder->fileOpen = false;
    if (faultPoint("video.close")) status = AVERROR(ENOSPC);
    if (status < 0) return encodeFailed(encoder, nullptr, status);
    // Refused, the temporary stays where it is until the encoder goes, which removes it; the
    // file of that name is left as it was (so a failure asked for does not rename at all).
    int renamed = faultPoint("video.rename") ? ENOSPC : rename(encoder->temp, encoder->path) == 0 ? 0 : errno;
    if (renamed != 0) return encodeFailed(encoder, nullptr, AVERROR(renamed));
    encoder->finished = true;
    return HOST_OK;
}

void videoEncodeDestroy(VideoEncoder* encoder)
{
    if (!encoder) return;
    stageFailed(encoder, HOST_NO_OUTPUT);   // quietly: whatever still runs stops
    joinStages(encoder);
    if (encoder->format && encoder->fileOpen) avio_closep(&encoder->format->pb);
    if (!encoder->finished) unlink(encoder->temp);
    avcodec_free_context(&encoder->audio);
    for (PictureGraph* graph : encoder->graphs) pictureGraphDestroy(graph);
    swr_free(&encoder->resampler);
    for (Segment* segment : encoder->segments) {
        for (AVPacket*& packet : segment->packets) av_packet_free(&packet);
        delete segment;
    }
    for (SoundSegment* segment : encoder->soundSegments) {
        for (AVPacket*& packet : segment->packets) av_packet_free(&packet);
        delete segment;
    }
    for (uint16_t* buffer : encoder->buffers) delete[] buffer;
    for (float* buffer : encoder->soundBuffers) delete[] buffer;
    if (encoder->format) avformat_free_context(encoder->format);
    delete encoder;
}
