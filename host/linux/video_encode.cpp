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
// segment's first picture. The sound is encoded on a thread of its own. Packets reach the muxer
// in one order, the two streams merged by decoding time, whichever thread gets there first; so
// the file is the same whatever the machine's cores and however its threads are scheduled.
// Only how many segments are encoded at once follows the cores.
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
#include <thread>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "audio_source.h"
#include "host_status.h"
#include "picture_graph.h"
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

// Spans of sound waiting for the sound thread at most (a third of a second).
static const size_t QUEUED_SPANS = 20;

// x264's settings that reach the bitstream and would otherwise follow the machine: its frame
// threads fixed (added per segment), no slice threads and one lookahead thread, whatever the
// cores. x264 would also start a GOP at a scene cut (its minimum keyframe distance is at most
// half the maximum); uploads want them regular.
static const char X264_FIXED_PARAMS[] = "scenecut=0:lookahead-threads=1:sliced-threads=0";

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
};

struct VideoEncoder {
    char path[4096];
    char temp[4200];
    AVFormatContext* format;
    const AVCodec* x264;
    AVCodecContext* audio;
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
    // The sound, on the sound thread (or the caller's, unthreaded).
    AVFrame* sound;
    AVPacket* audioPacket;
    int channels;                     // the song's, as it comes in
    int64_t audioSamples;             // samples per channel sent to the AAC encoder
    SwrContext* resampler;            // the song's rate and channels to the video's
    AVAudioFifo* audioPending;        // resampled, planar, less than one AAC frame after each call
    std::vector<float> resampled;     // one call's resampled sound, interleaved by plane
    bool fileOpen;
    bool finished;

    // Shared between the caller, the segment threads and the sound thread, under `lock`.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<uint16_t*> buffers;       // every segment's picture buffer
    std::vector<uint16_t*> freeBuffers;
    std::deque<Segment*> segments;        // not yet wholly muxed, in the video's order
    std::deque<Segment*> toEncode;        // begun, waiting for a segment thread
    Segment* filling;                     // the caller's, taking pictures (null between)
    int64_t pictures;                     // pictures given
    bool videoClosed;                     // every segment made
    std::deque<std::vector<float>> spans; // sound waiting for the sound thread
    bool soundClosed;
    std::deque<AVPacket*> audioPackets;   // encoded sound waiting for the muxer
    bool audioEnded;
    std::atomic<int> status;              // HOST_OK until a stage fails (or the encoder is dropped)
    std::mutex writing;                   // one thread at a time muxes
    std::vector<PictureGraph*> graphs;    // one a segment thread
    std::vector<std::thread> segmentThreads;
    std::thread soundThread;
};

static int encodeFailed(VideoEncoder* encoder, const char* what, int error)
{
    char text[256];
    av_strerror(error, text, sizeof text);
    hostError("cannot write '%s': %s (%s)", encoder->path, what, text);
    return HOST_NO_OUTPUT;
}

// A stage failed (or the encoder is dropped): the first failure is the one reported, and every
// thread, the caller's included, stops waiting.
static void stageFailed(VideoEncoder* encoder, int status)
{
    int expected = HOST_OK;
    encoder->status.compare_exchange_strong(expected, status);
    std::lock_guard<std::mutex> hold(encoder->lock);
    encoder->changed.notify_all();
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
// threads, which leave the stream's parameters (its SPS and PPS) as they are.
static int openX264(VideoEncoder* encoder, int threads, AVCodecContext** out)
{
    AVCodecContext* video = avcodec_alloc_context3(encoder->x264);
    *out = video;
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
        // Quality by crf, under the cap. Each segment's buffer starts afresh (90% full), so it
        // holds one segment's worth of the cap: no two seconds then carry more than a single
        // stream with a two-second buffer could.
        video->rc_max_rate = int64_t(encoder->maxRateKbps) * 1000;
        video->rc_buffer_size = int(video->rc_max_rate * encoder->segmentPictures / layout->fps);
    }
    if (encoder->format->oformat->flags & AVFMT_GLOBALHEADER) video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int status = avcodec_open2(video, encoder->x264, nullptr);
    if (status < 0) return encodeFailed(encoder, "cannot start libx264", status);
    // Every segment is decoded with the stream's one set of parameters.
    const AVCodecParameters* stream = encoder->videoStream->codecpar;
    if (stream->extradata && (video->extradata_size != stream->extradata_size ||
                              memcmp(video->extradata, stream->extradata, size_t(stream->extradata_size)) != 0))
        return encodeFailed(encoder, "a segment's x264 made other stream parameters", AVERROR_BUG);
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
        uint16_t* buffer = new (std::nothrow) uint16_t[bytes];
        if (!buffer) return encodeFailed(encoder, "out of memory", AVERROR(ENOMEM));
        encoder->buffers.push_back(buffer);
        encoder->freeBuffers.push_back(buffer);
    }
    return HOST_OK;
}

static int openAudio(VideoEncoder* encoder, const EncodeSettings* settings)
{
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) {
        hostError("this FFmpeg has no AAC encoder");
        return HOST_NO_OUTPUT;
    }
    encoder->audioStream = avformat_new_stream(encoder->format, nullptr);
    encoder->audio = avcodec_alloc_context3(codec);
    if (!encoder->audioStream || !encoder->audio) return encodeFailed(encoder, "out of memory", AVERROR(ENOMEM));
    AVCodecContext* audio = encoder->audio;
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
    int status = avcodec_open2(audio, codec, nullptr);
    if (status < 0) return encodeFailed(encoder, "cannot start the AAC encoder", status);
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
    encoder->audioPending = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, VIDEO_SOUND_CHANNELS, audio->frame_size * 2);
    // One buffer of a full AAC frame, reused for every frame (the last may be shorter).
    encoder->sound = av_frame_alloc();
    if (!encoder->sound || !encoder->audioPending) return encodeFailed(encoder, "out of memory", AVERROR(ENOMEM));
    encoder->sound->format = AV_SAMPLE_FMT_FLTP;
    encoder->sound->sample_rate = audio->sample_rate;
    av_channel_layout_copy(&encoder->sound->ch_layout, &audio->ch_layout);
    encoder->sound->nb_samples = audio->frame_size;
    status = av_frame_get_buffer(encoder->sound, 0);
    if (status < 0) return encodeFailed(encoder, "out of memory", status);
    encoder->audioPacket = av_packet_alloc();
    if (!encoder->audioPacket) return encodeFailed(encoder, "out of memory", AVERROR(ENOMEM));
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

int videoEncodeCreate(VideoEncoder** out, const EncodeSettings* settings)
{
    *out = nullptr;
    av_log_set_level(AV_LOG_QUIET);   // our own one-line reasons replace FFmpeg's messages
    VideoEncoder* encoder = new VideoEncoder{};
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
        char text[256];
        av_strerror(status, text, sizeof text);
        hostError("cannot write '%s': %s", settings->path, text);
        videoEncodeDestroy(encoder);
        return HOST_NO_OUTPUT;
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
        av_dict_free(&options);
        if (status < 0) result = encodeFailed(encoder, "cannot write the header", status);
    }
    if (result == HOST_OK && encoder->threaded) {
        encoder->soundThread = std::thread(soundStage, encoder);
        for (PictureGraph* graph : encoder->graphs) encoder->segmentThreads.push_back(std::thread(segmentStage, encoder, graph));
    }
    if (result != HOST_OK) {
        videoEncodeDestroy(encoder);
        return result;
    }
    *out = encoder;
    return HOST_OK;
}

// The next packet for the muxer, under the lock: of the next video packet and the next sound
// packet, the one that decodes first (the video's at a tie); null while the one that would
// come next is not known yet (its segment not encoded, its sound not made).
static AVPacket* nextToMux(VideoEncoder* encoder, bool* isVideo)
{
    AVPacket* video = nullptr;
    while (!encoder->segments.empty()) {
        Segment* segment = encoder->segments.front();
        if (!segment->encoded) break;
        if (segment->muxed < segment->packets.size()) {
            video = segment->packets[segment->muxed];
            break;
        }
        encoder->segments.pop_front();
        delete segment;
    }
    bool videoOver = !video && encoder->segments.empty() && encoder->videoClosed;
    AVPacket* audio = encoder->audioPackets.empty() ? nullptr : encoder->audioPackets.front();
    bool audioOver = !audio && encoder->audioEnded;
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
    if (status < 0) return encodeFailed(encoder, "writing failed", status);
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
            else encoder->audioPackets.pop_front();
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
        AVPacket* packet = av_packet_alloc();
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
    encoder->changed.wait(hold, [&] { return failing(encoder) || i < segment->count || segment->closed; });
    return !failing(encoder) && i < segment->count;
}

// One segment: its pictures into the video's frame as they come, through an x264 of its own.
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
        if (made < 0) status = encodeFailed(encoder, "the video encoder refused a frame", made);
        else status = drainVideo(encoder, video, segment->first, &segment->packets);
    }
    if (status == HOST_OK) {
        avcodec_send_frame(video, nullptr);
        status = drainVideo(encoder, video, segment->first, &segment->packets);
    }
    avcodec_free_context(&video);
    av_frame_free(&picture);
    std::lock_guard<std::mutex> hold(encoder->lock);
    encoder->freeBuffers.push_back(segment->pixels);
    segment->pixels = nullptr;
    segment->encoded = status == HOST_OK;
    encoder->changed.notify_all();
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
            encoder->changed.wait(hold, [&] { return failing(encoder) || !encoder->toEncode.empty() || encoder->videoClosed; });
            if (failing(encoder) || encoder->toEncode.empty()) return;
            segment = encoder->toEncode.front();
            encoder->toEncode.pop_front();
        }
        int status = encodeSegment(encoder, segment, graph);
        if (status == HOST_OK) status = muxReady(encoder);
        if (status != HOST_OK) return stageFailed(encoder, status);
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
        encoder->changed.notify_all();
    }
    if (encoder->threaded) return HOST_OK;
    int status = encodeSegment(encoder, segment, encoder->graphs[0]);
    return status == HOST_OK ? muxReady(encoder) : status;
}

int videoEncodeFrame(VideoEncoder* encoder, const uint16_t* pixels)
{
    if (!encoder->filling) {
        std::unique_lock<std::mutex> hold(encoder->lock);
        encoder->changed.wait(hold, [&] { return failing(encoder) || !encoder->freeBuffers.empty(); });
        if (failing(encoder)) return encoder->status;
        Segment* segment = new Segment{};
        segment->first = encoder->pictures;
        segment->threads = segmentX264Threads(encoder, segment->first);
        segment->pixels = encoder->freeBuffers.back();
        encoder->freeBuffers.pop_back();
        encoder->segments.push_back(segment);
        // A segment thread takes it at once and encodes its pictures as they come.
        if (encoder->threaded) encoder->toEncode.push_back(segment);
        encoder->filling = segment;
        encoder->changed.notify_all();
    }
    Segment* segment = encoder->filling;
    memcpy(segment->pixels + BOARD_PIXELS * segment->count, pixels, BOARD_PIXELS * sizeof *pixels);
    {
        std::lock_guard<std::mutex> hold(encoder->lock);
        segment->count++;
        encoder->changed.notify_all();
    }
    encoder->pictures++;
    int status = segment->count == encoder->segmentPictures ? closeSegment(encoder) : HOST_OK;
    return status == HOST_OK ? int(encoder->status) : status;
}

// Takes every packet the AAC encoder has ready, for the muxer.
static int drainSound(VideoEncoder* encoder)
{
    while (true) {
        int status = avcodec_receive_packet(encoder->audio, encoder->audioPacket);
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return HOST_OK;
        if (status < 0) return encodeFailed(encoder, "the audio encoder failed", status);
        AVPacket* packet = av_packet_alloc();
        if (!packet) return encodeFailed(encoder, "out of memory", AVERROR(ENOMEM));
        av_packet_move_ref(packet, encoder->audioPacket);
        std::lock_guard<std::mutex> hold(encoder->lock);
        encoder->audioPackets.push_back(packet);
    }
}

// Sends `count` samples from the front of audioPending as one AAC frame.
static int sendSound(VideoEncoder* encoder, int count)
{
    AVFrame* sound = encoder->sound;
    int status = av_frame_make_writable(sound);
    if (status < 0) return encodeFailed(encoder, "out of memory", status);
    sound->nb_samples = count;
    if (av_audio_fifo_read(encoder->audioPending, reinterpret_cast<void**>(sound->data), count) < count)
        return encodeFailed(encoder, "the sound's buffer failed", AVERROR_BUG);
    sound->pts = encoder->audioSamples;
    encoder->audioSamples += count;
    status = avcodec_send_frame(encoder->audio, sound);
    if (status < 0) return encodeFailed(encoder, "the audio encoder refused a frame", status);
    return drainSound(encoder);
}

// Resamples `frames` interleaved samples (null: what the resampler still holds) into
// audioPending, then sends every whole AAC frame it has.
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
    if (made > 0 && av_audio_fifo_write(encoder->audioPending, reinterpret_cast<void**>(planes), made) < made)
        return encodeFailed(encoder, "out of memory", AVERROR(ENOMEM));
    int frameSize = encoder->audio->frame_size;
    while (av_audio_fifo_size(encoder->audioPending) >= frameSize) {
        int status = sendSound(encoder, frameSize);
        if (status != HOST_OK) return status;
    }
    return HOST_OK;
}

// The sound's end: what the resampler holds, the short last AAC frame, the encoder flushed.
static int endSound(VideoEncoder* encoder)
{
    int status = encodeSound(encoder, nullptr, 0);
    if (status != HOST_OK) return status;
    int left = av_audio_fifo_size(encoder->audioPending);
    if (left > 0) {
        // The native AAC encoder takes a short last frame; pad for one that does not.
        if (!(encoder->audio->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME)) {
            std::vector<float> silence(size_t(encoder->audio->frame_size - left));
            void* planes[VIDEO_SOUND_CHANNELS] = {silence.data(), silence.data()};
            av_audio_fifo_write(encoder->audioPending, planes, int(silence.size()));
            left = encoder->audio->frame_size;
        }
        status = sendSound(encoder, left);
        if (status != HOST_OK) return status;
    }
    avcodec_send_frame(encoder->audio, nullptr);
    status = drainSound(encoder);
    if (status != HOST_OK) return status;
    std::lock_guard<std::mutex> hold(encoder->lock);
    encoder->audioEnded = true;
    return HOST_OK;
}

// The sound thread: every span in order, muxed as far as it can be, then the sound's end.
static void soundStage(VideoEncoder* encoder)
{
    pthread_setname_np(pthread_self(), "aac sound");
    while (true) {
        std::vector<float> span;
        {
            std::unique_lock<std::mutex> hold(encoder->lock);
            encoder->changed.wait(hold, [&] { return failing(encoder) || !encoder->spans.empty() || encoder->soundClosed; });
            if (failing(encoder)) return;
            if (encoder->spans.empty()) break;
            span = std::move(encoder->spans.front());
            encoder->spans.pop_front();
            encoder->changed.notify_all();
        }
        int status = encodeSound(encoder, span.data(), int(span.size() / size_t(encoder->channels)));
        if (status == HOST_OK) status = muxReady(encoder);
        if (status != HOST_OK) return stageFailed(encoder, status);
    }
    int status = endSound(encoder);
    if (status == HOST_OK) status = muxReady(encoder);
    if (status != HOST_OK) stageFailed(encoder, status);
}

int videoEncodeAudio(VideoEncoder* encoder, const float* samples, int frames)
{
    if (!encoder->threaded) {
        int status = encodeSound(encoder, samples, frames);
        return status == HOST_OK ? muxReady(encoder) : status;
    }
    std::unique_lock<std::mutex> hold(encoder->lock);
    encoder->changed.wait(hold, [&] { return failing(encoder) || encoder->spans.size() < QUEUED_SPANS; });
    if (failing(encoder)) return encoder->status;
    encoder->spans.emplace_back(samples, samples + size_t(frames) * encoder->channels);
    encoder->changed.notify_all();
    return HOST_OK;
}

// Tells every stage that nothing more comes, and waits for them to end.
static void joinStages(VideoEncoder* encoder)
{
    {
        std::lock_guard<std::mutex> hold(encoder->lock);
        encoder->videoClosed = true;
        encoder->soundClosed = true;
        encoder->changed.notify_all();
    }
    if (encoder->soundThread.joinable()) encoder->soundThread.join();
    for (std::thread& thread : encoder->segmentThreads) thread.join();
    encoder->segmentThreads.clear();
}

int videoEncodeFinish(VideoEncoder* encoder)
{
    int status = encoder->filling ? closeSegment(encoder) : HOST_OK;
    if (status != HOST_OK) stageFailed(encoder, status);
    joinStages(encoder);
    if (failing(encoder)) return encoder->status;
    if (!encoder->threaded) status = endSound(encoder);
    if (status == HOST_OK) status = muxReady(encoder);
    if (status != HOST_OK) return status;
    if (!encoder->segments.empty() || !encoder->audioPackets.empty())
        return encodeFailed(encoder, "packets were left behind", AVERROR_BUG);
    status = av_write_trailer(encoder->format);
    if (status < 0) return encodeFailed(encoder, "cannot write the trailer", status);
    status = avio_closep(&encoder->format->pb);
    encoder->fileOpen = false;
    if (status < 0) return encodeFailed(encoder, "cannot close the file", status);
    if (rename(encoder->temp, encoder->path) != 0) {
        hostError("cannot write '%s': %s", encoder->path, strerror(errno));
        unlink(encoder->temp);
        return HOST_NO_OUTPUT;
    }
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
    if (encoder->audioPending) av_audio_fifo_free(encoder->audioPending);
    av_frame_free(&encoder->sound);
    av_packet_free(&encoder->audioPacket);
    for (Segment* segment : encoder->segments) {
        for (AVPacket*& packet : segment->packets) av_packet_free(&packet);
        delete segment;
    }
    for (AVPacket*& packet : encoder->audioPackets) av_packet_free(&packet);
    for (uint16_t* buffer : encoder->buffers) delete[] buffer;
    if (encoder->format) avformat_free_context(encoder->format);
    delete encoder;
}
