// The encode stage through FFmpeg: the picture graph (scale, fill, text, yuv420p), libx264,
// swresample to 48 kHz stereo and the native AAC encoder, a muxer; unless one thread was asked
// for, on two threads of its own fed through a bounded queue.
#include "video_encode.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sched.h>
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
#include "frame_queue.h"
#include "host_status.h"
#include "picture_graph.h"

// What the converting thread leaves in a queue entry for the muxing thread.
struct ConvertedEntry {
    AVFrame* picture;                 // yuv420p, the layout's frame
    std::vector<AVPacket*> packets;   // AAC packets, reused; the first `packetCount` are filled
    int packetCount;
};

// Frames in flight between the host thread and the encoder: enough to ride over x264's uneven
// frame times, small enough that the copies stay in cache (600 kB each).
static const int QUEUED_FRAMES = 8;

// What an upload's sound is (the guides ask for AAC-LC at 48 kHz, stereo): the song's mono is
// heard on both sides.
static const int VIDEO_SOUND_RATE = 48000;
static const int VIDEO_SOUND_CHANNELS = 2;
static const int64_t VIDEO_SOUND_BITRATE = 192000;

struct VideoEncoder {
    char path[4096];
    char temp[4200];
    AVFormatContext* format;
    AVCodecContext* video;
    AVCodecContext* audio;
    AVStream* videoStream;
    AVStream* audioStream;
    PictureGraph* pictures;
    AVFrame* picture;                 // the one-thread path's frame
    AVFrame* sound;
    AVPacket* videoPacket;
    AVPacket* audioPacket;
    int channels;                     // the song's, as it comes in
    int64_t videoFrames;              // pictures given to x264
    int64_t picturesConverted;        // pictures through the graph: its clock, for the overlay's time
    int64_t audioSamples;             // samples per channel sent to the AAC encoder
    SwrContext* resampler;            // the song's rate and channels to the video's
    AVAudioFifo* audioPending;        // resampled, planar, less than one AAC frame after each call
    std::vector<float> resampled;     // one call's resampled sound, interleaved by plane
    bool fileOpen;
    bool finished;
    // The pipelined path: the caller only copies into the queue. The converting thread turns
    // each picture into yuv420p and each span of sound into AAC packets; the muxing thread
    // gives the pictures to x264 and writes every packet, in the caller's order, so the file
    // is the one a single thread writes with the same x264 threads.
    FrameQueue* queue;
    std::thread converter;
    std::thread muxer;
    std::atomic<int> workerStatus;    // HOST_OK until a stage fails; the caller reports it
    ConvertedEntry converted[QUEUED_FRAMES];   // by queue entry
};

static int encodeFailed(VideoEncoder* encoder, const char* what, int error)
{
    char text[256];
    av_strerror(error, text, sizeof text);
    hostError("cannot write '%s': %s (%s)", encoder->path, what, text);
    return HOST_NO_OUTPUT;
}

static int writePacket(VideoEncoder* encoder, AVCodecContext* codec, AVStream* stream, AVPacket* packet)
{
    // Every picture lasts one frame; stamped so, the last one counts in the stream's length.
    if (codec == encoder->video && packet->duration == 0) packet->duration = 1;
    av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
    packet->stream_index = stream->index;
    int status = av_interleaved_write_frame(encoder->format, packet);
    if (status < 0) return encodeFailed(encoder, "writing failed", status);
    return HOST_OK;
}

// Takes every packet the encoder has ready and hands it to the muxer, or keeps it in `kept`
// for the muxing thread.
static int drainEncoder(VideoEncoder* encoder, AVCodecContext* codec, AVStream* stream, AVPacket* packet,
                        ConvertedEntry* kept)
{
    while (true) {
        int status = avcodec_receive_packet(codec, packet);
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return HOST_OK;
        if (status < 0) return encodeFailed(encoder, "the encoder failed", status);
        if (!kept) {
            status = writePacket(encoder, codec, stream, packet);
            if (status != HOST_OK) return status;
            continue;
        }
        if (kept->packetCount == int(kept->packets.size())) {
            AVPacket* spare = av_packet_alloc();
            if (!spare) return encodeFailed(encoder, "out of memory", AVERROR(ENOMEM));
            kept->packets.push_back(spare);
        }
        av_packet_move_ref(kept->packets[kept->packetCount++], packet);
    }
}

// x264's own choice is 1.5 frame threads a core; past about 8, a 640x480 picture (30 rows of
// macroblocks) gains nothing, each frame thread waiting on the rows of the one before, while
// the extra threads take cores from the host thread, which is what limits the render. With
// at least 6 cores the count, and so the file, is the same on every machine.
static int defaultVideoThreads()
{
    cpu_set_t cores;
    int count = sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 1;
    int threads = count * 3 / 2;
    return threads < 1 ? 1 : threads > 8 ? 8 : threads;
}

static bool isMp4Family(const AVFormatContext* format)
{
    return strcmp(format->oformat->name, "mp4") == 0 || strcmp(format->oformat->name, "mov") == 0 ||
           strcmp(format->oformat->name, "ipod") == 0;
}

static int openVideo(VideoEncoder* encoder, const EncodeSettings* settings)
{
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        hostError("this FFmpeg has no libx264 encoder; install libavcodec with x264 (scripts/setup.sh)");
        return HOST_NO_OUTPUT;
    }
    encoder->videoStream = avformat_new_stream(encoder->format, nullptr);
    encoder->video = avcodec_alloc_context3(codec);
    if (!encoder->videoStream || !encoder->video) return encodeFailed(encoder, "out of memory", AVERROR(ENOMEM));
    const VideoLayout* layout = settings->layout;
    AVCodecContext* video = encoder->video;
    video->width = layout->width;
    video->height = layout->height;
    video->pix_fmt = AV_PIX_FMT_YUV420P;
    video->time_base = AVRational{1, layout->fps};
    video->framerate = AVRational{layout->fps, 1};
    // A closed GOP of half a second, as the upload guides ask: a keyframe every fps/2 frames,
    // no frame referring across it, so any half second can be cut or seeked to on its own.
    video->gop_size = layout->fps / 2;
    video->keyint_min = layout->fps / 2;
    video->flags |= AV_CODEC_FLAG_CLOSED_GOP;
    // x264 would also start a GOP at a scene cut (its minimum keyframe distance is at most half
    // the maximum); uploads want them regular.
    av_opt_set(video->priv_data, "x264-params", "scenecut=0", 0);
    video->thread_count = settings->threads > 0 ? settings->threads : defaultVideoThreads();
    bool hd = videoIsHd(layout);
    video->colorspace = hd ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
    video->color_primaries = hd ? AVCOL_PRI_BT709 : AVCOL_PRI_SMPTE170M;
    video->color_trc = hd ? AVCOL_TRC_BT709 : AVCOL_TRC_SMPTE170M;
    video->color_range = AVCOL_RANGE_MPEG;
    av_opt_set(video->priv_data, "preset", settings->preset, 0);
    // High, as the upload guides ask; lossless (crf 0) is only in High 4:4:4 Predictive, which
    // x264 then chooses itself.
    if (settings->crf > 0) av_opt_set(video->priv_data, "profile", "high", 0);
    av_opt_set_double(video->priv_data, "crf", settings->crf, 0);
    if (settings->maxRateKbps > 0) {
        // Quality by crf, but never above the cap over any two seconds.
        video->rc_max_rate = int64_t(settings->maxRateKbps) * 1000;
        video->rc_buffer_size = int(2 * video->rc_max_rate);
    }
    if (encoder->format->oformat->flags & AVFMT_GLOBALHEADER) video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int status = avcodec_open2(video, codec, nullptr);
    if (status < 0) return encodeFailed(encoder, "cannot start libx264", status);
    avcodec_parameters_from_context(encoder->videoStream->codecpar, video);
    encoder->videoStream->time_base = video->time_base;

    const char* what = nullptr;
    status = pictureGraphCreate(&encoder->pictures, layout, settings->overlayText, &what);
    if (status < 0) return encodeFailed(encoder, what, status);
    encoder->picture = av_frame_alloc();
    if (!encoder->picture) return encodeFailed(encoder, "out of memory", AVERROR(ENOMEM));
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

static int startStages(VideoEncoder* encoder);

int videoEncodeCreate(VideoEncoder** out, const EncodeSettings* settings)
{
    *out = nullptr;
    av_log_set_level(AV_LOG_QUIET);   // our own one-line reasons replace FFmpeg's messages
    VideoEncoder* encoder = new VideoEncoder{};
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
    encoder->videoPacket = av_packet_alloc();
    encoder->audioPacket = av_packet_alloc();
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
    if (result == HOST_OK && settings->threads != 1) {
        result = startStages(encoder);
    }
    if (result != HOST_OK) {
        videoEncodeDestroy(encoder);
        return result;
    }
    *out = encoder;
    return HOST_OK;
}

static int convertPicture(VideoEncoder* encoder, const uint16_t* pixels, AVFrame* picture)
{
    int status = pictureGraphRun(encoder->pictures, pixels, encoder->picturesConverted++, picture);
    if (status < 0) return encodeFailed(encoder, "the picture's scaling failed", status);
    return HOST_OK;
}

static int sendPicture(VideoEncoder* encoder, AVFrame* picture)
{
    picture->pts = encoder->videoFrames++;
    int status = avcodec_send_frame(encoder->video, picture);
    if (status < 0) return encodeFailed(encoder, "the video encoder refused a frame", status);
    return drainEncoder(encoder, encoder->video, encoder->videoStream, encoder->videoPacket, nullptr);
}

// Sends `count` samples from the front of audioPending as one AAC frame.
static int sendSound(VideoEncoder* encoder, int count, ConvertedEntry* kept)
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
    return drainEncoder(encoder, encoder->audio, encoder->audioStream, encoder->audioPacket, kept);
}

// Resamples `frames` interleaved samples (null: what the resampler still holds) into
// audioPending, then sends every whole AAC frame it has.
static int encodeSound(VideoEncoder* encoder, const float* samples, int frames, ConvertedEntry* kept)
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
        int status = sendSound(encoder, frameSize, kept);
        if (status != HOST_OK) return status;
    }
    return HOST_OK;
}

// A stage failed: the first failure is the one reported, and the queue stops so every other
// thread, the caller's included, stops waiting.
static void stageFailed(VideoEncoder* encoder, int status)
{
    int expected = HOST_OK;
    encoder->workerStatus.compare_exchange_strong(expected, status);
    frameQueueAbandon(encoder->queue);
}

// Stage 1: pictures to yuv420p, sound to AAC packets, each left in the entry's converted data.
static void convertQueued(VideoEncoder* encoder)
{
    while (FrameSlot* slot = frameQueueTake(encoder->queue, 1)) {
        ConvertedEntry* entry = &encoder->converted[slot->index];
        entry->packetCount = 0;
        int status = slot->kind == SLOT_PICTURE ? convertPicture(encoder, slot->pixels, entry->picture)
                                                : encodeSound(encoder, slot->sound.data(), slot->soundFrames, entry);
        if (status != HOST_OK) return stageFailed(encoder, status);
        frameQueuePass(encoder->queue, 1);
    }
}

// Stage 2: pictures through x264, then every packet to the muxer, in the queue's order.
static void muxQueued(VideoEncoder* encoder)
{
    while (FrameSlot* slot = frameQueueTake(encoder->queue, 2)) {
        ConvertedEntry* entry = &encoder->converted[slot->index];
        int status = HOST_OK;
        if (slot->kind == SLOT_PICTURE) status = sendPicture(encoder, entry->picture);
        for (int i = 0; i < entry->packetCount && status == HOST_OK; i++)
            status = writePacket(encoder, encoder->audio, encoder->audioStream, entry->packets[i]);
        if (status != HOST_OK) return stageFailed(encoder, status);
        frameQueuePass(encoder->queue, 2);
    }
}

static int startStages(VideoEncoder* encoder)
{
    for (ConvertedEntry& entry : encoder->converted) {
        entry.picture = av_frame_alloc();
        if (!entry.picture) return encodeFailed(encoder, "out of memory", AVERROR(ENOMEM));
    }
    frameQueueCreate(&encoder->queue, QUEUED_FRAMES, 2);
    encoder->converter = std::thread(convertQueued, encoder);
    encoder->muxer = std::thread(muxQueued, encoder);
    return HOST_OK;
}

// Waits for both stages to finish what was queued (or, abandoning, to stop); their status.
static int stopStages(VideoEncoder* encoder, bool abandon)
{
    if (!encoder->converter.joinable()) return encoder->workerStatus;
    if (abandon) frameQueueAbandon(encoder->queue);
    else frameQueueClose(encoder->queue);
    encoder->converter.join();
    encoder->muxer.join();
    return encoder->workerStatus;
}

int videoEncodeFrame(VideoEncoder* encoder, const uint16_t* pixels)
{
    if (!encoder->queue) {
        int status = convertPicture(encoder, pixels, encoder->picture);
        return status == HOST_OK ? sendPicture(encoder, encoder->picture) : status;
    }
    FrameSlot* slot = frameQueueReserve(encoder->queue);
    if (!slot) return encoder->workerStatus;
    slot->kind = SLOT_PICTURE;
    memcpy(slot->pixels, pixels, sizeof slot->pixels);
    frameQueuePublish(encoder->queue);
    return HOST_OK;
}

int videoEncodeAudio(VideoEncoder* encoder, const float* samples, int frames)
{
    if (!encoder->queue) return encodeSound(encoder, samples, frames, nullptr);
    FrameSlot* slot = frameQueueReserve(encoder->queue);
    if (!slot) return encoder->workerStatus;
    slot->kind = SLOT_SOUND;
    slot->sound.assign(samples, samples + size_t(frames) * encoder->channels);
    slot->soundFrames = frames;
    frameQueuePublish(encoder->queue);
    return HOST_OK;
}

int videoEncodeFinish(VideoEncoder* encoder)
{
    if (encoder->queue) {
        int queued = stopStages(encoder, false);
        if (queued != HOST_OK) return queued;
    }
    int flushed = encodeSound(encoder, nullptr, 0, nullptr);
    if (flushed != HOST_OK) return flushed;
    int left = av_audio_fifo_size(encoder->audioPending);
    if (left > 0) {
        // The native AAC encoder takes a short last frame; pad for one that does not.
        if (!(encoder->audio->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME)) {
            std::vector<float> silence(size_t(encoder->audio->frame_size - left));
            void* planes[VIDEO_SOUND_CHANNELS] = {silence.data(), silence.data()};
            av_audio_fifo_write(encoder->audioPending, planes, int(silence.size()));
            left = encoder->audio->frame_size;
        }
        int status = sendSound(encoder, left, nullptr);
        if (status != HOST_OK) return status;
    }
    avcodec_send_frame(encoder->video, nullptr);
    int result = drainEncoder(encoder, encoder->video, encoder->videoStream, encoder->videoPacket, nullptr);
    avcodec_send_frame(encoder->audio, nullptr);
    if (result == HOST_OK) result = drainEncoder(encoder, encoder->audio, encoder->audioStream, encoder->audioPacket, nullptr);
    if (result != HOST_OK) return result;
    int status = av_write_trailer(encoder->format);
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
    if (encoder->queue) stopStages(encoder, true);
    frameQueueDestroy(encoder->queue);
    if (encoder->format && encoder->fileOpen) avio_closep(&encoder->format->pb);
    if (!encoder->finished) unlink(encoder->temp);
    avcodec_free_context(&encoder->video);
    avcodec_free_context(&encoder->audio);
    pictureGraphDestroy(encoder->pictures);
    swr_free(&encoder->resampler);
    if (encoder->audioPending) av_audio_fifo_free(encoder->audioPending);
    av_frame_free(&encoder->picture);
    av_frame_free(&encoder->sound);
    av_packet_free(&encoder->videoPacket);
    av_packet_free(&encoder->audioPacket);
    for (ConvertedEntry& entry : encoder->converted) {
        av_frame_free(&entry.picture);
        for (AVPacket*& packet : entry.packets) av_packet_free(&packet);
    }
    if (encoder->format) avformat_free_context(encoder->format);
    delete encoder;
}
