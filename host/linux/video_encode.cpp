// The encode stage through FFmpeg: swscale to yuv420p, libx264, the native AAC encoder, a muxer;
// unless one thread was asked for, on two threads of its own fed through a bounded queue.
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
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "audio_source.h"
#include "frame_queue.h"
#include "host_status.h"
#include "png_output.h"
#include "vboard.h"

// What the converting thread leaves in a queue entry for the muxing thread.
struct ConvertedEntry {
    AVFrame* picture;                 // yuv420p
    std::vector<AVPacket*> packets;   // AAC packets, reused; the first `packetCount` are filled
    int packetCount;
};

// Frames in flight between the host thread and the encoder: enough to ride over x264's uneven
// frame times, small enough that the copies stay in cache (600 kB each).
static const int QUEUED_FRAMES = 8;

struct VideoEncoder {
    char path[4096];
    char temp[4200];
    AVFormatContext* format;
    AVCodecContext* video;
    AVCodecContext* audio;
    AVStream* videoStream;
    AVStream* audioStream;
    SwsContext* scaler;
    uint8_t* wide;                    // the picture widened to 8-bit BGR for swscale's fast path
    uint32_t widened[65536];          // every RGB565 value as B, G, R bytes, widened as a PNG is
    AVFrame* picture;
    AVFrame* sound;
    AVPacket* videoPacket;
    AVPacket* audioPacket;
    int channels;
    int64_t videoFrames;
    int64_t audioSamples;             // samples per channel sent to the AAC encoder
    std::vector<float> audioPending;  // interleaved, less than one AAC frame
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
    AVCodecContext* video = encoder->video;
    video->width = VBOARD_WIDTH;
    video->height = VBOARD_HEIGHT;
    video->pix_fmt = AV_PIX_FMT_YUV420P;
    video->time_base = AVRational{1, FRAME_RATE};
    video->framerate = AVRational{FRAME_RATE, 1};
    video->gop_size = 2 * FRAME_RATE;
    video->thread_count = settings->threads > 0 ? settings->threads : defaultVideoThreads();
    video->colorspace = AVCOL_SPC_SMPTE170M;
    video->color_primaries = AVCOL_PRI_SMPTE170M;
    video->color_trc = AVCOL_TRC_SMPTE170M;
    video->color_range = AVCOL_RANGE_MPEG;
    av_opt_set(video->priv_data, "preset", settings->preset, 0);
    av_opt_set_double(video->priv_data, "crf", settings->crf, 0);
    if (encoder->format->oformat->flags & AVFMT_GLOBALHEADER) video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int status = avcodec_open2(video, codec, nullptr);
    if (status < 0) return encodeFailed(encoder, "cannot start libx264", status);
    avcodec_parameters_from_context(encoder->videoStream->codecpar, video);
    encoder->videoStream->time_base = video->time_base;

    // swscale's RGB565 input takes a slow generic path; widened to 24-bit BGR first it takes
    // the unscaled vectorised BGR24-to-yuv420p converter, several times faster.
    encoder->wide = new uint8_t[VBOARD_WIDTH * VBOARD_HEIGHT * 3 + 1];
    for (uint32_t p = 0; p < 65536; p++) {
        uint16_t value = uint16_t(p);
        uint8_t rgb[3];
        rgb565ToRgb888(&value, 1, rgb);
        encoder->widened[p] = rgb[2] | (uint32_t(rgb[1]) << 8) | (uint32_t(rgb[0]) << 16);
    }
    encoder->scaler = sws_getContext(VBOARD_WIDTH, VBOARD_HEIGHT, AV_PIX_FMT_BGR24, VBOARD_WIDTH, VBOARD_HEIGHT,
                                     AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr);
    encoder->picture = av_frame_alloc();
    if (!encoder->scaler || !encoder->picture) return encodeFailed(encoder, "out of memory", AVERROR(ENOMEM));
    encoder->picture->format = AV_PIX_FMT_YUV420P;
    encoder->picture->width = VBOARD_WIDTH;
    encoder->picture->height = VBOARD_HEIGHT;
    status = av_frame_get_buffer(encoder->picture, 0);
    if (status < 0) return encodeFailed(encoder, "out of memory", status);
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
    audio->sample_rate = settings->rate;
    av_channel_layout_default(&audio->ch_layout, settings->channelCount);
    audio->bit_rate = settings->channelCount == 1 ? 96000 : 160000;
    audio->time_base = AVRational{1, settings->rate};
    if (encoder->format->oformat->flags & AVFMT_GLOBALHEADER) audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // The default two-loop coder spends more time than the whole picture pipeline; the fast
    // coder is near it in quality at 160 kb/s.
    av_opt_set(audio->priv_data, "aac_coder", "fast", 0);
    int status = avcodec_open2(audio, codec, nullptr);
    if (status < 0) return encodeFailed(encoder, "cannot start the AAC encoder", status);
    avcodec_parameters_from_context(encoder->audioStream->codecpar, audio);
    encoder->audioStream->time_base = audio->time_base;
    // One buffer of a full AAC frame, reused for every frame (the last may be shorter).
    encoder->sound = av_frame_alloc();
    if (!encoder->sound) return encodeFailed(encoder, "out of memory", AVERROR(ENOMEM));
    encoder->sound->format = AV_SAMPLE_FMT_FLTP;
    encoder->sound->sample_rate = audio->sample_rate;
    av_channel_layout_copy(&encoder->sound->ch_layout, &audio->ch_layout);
    encoder->sound->nb_samples = audio->frame_size;
    status = av_frame_get_buffer(encoder->sound, 0);
    if (status < 0) return encodeFailed(encoder, "out of memory", status);
    encoder->channels = settings->channelCount;
    return HOST_OK;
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
    status = avio_open(&encoder->format->pb, encoder->temp, AVIO_FLAG_WRITE);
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
        status = avformat_write_header(encoder->format, nullptr);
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
    int status = av_frame_make_writable(picture);
    if (status < 0) return encodeFailed(encoder, "out of memory", status);
    // One table look-up and one four-byte store a pixel, the fourth byte overwritten by the next
    // pixel (the buffer has a byte to spare for the last).
    uint8_t* out = encoder->wide;
    for (int i = 0; i < VBOARD_WIDTH * VBOARD_HEIGHT; i++, out += 3) memcpy(out, &encoder->widened[pixels[i]], 4);
    const uint8_t* source[1] = {encoder->wide};
    int stride[1] = {VBOARD_WIDTH * 3};
    sws_scale(encoder->scaler, source, stride, 0, VBOARD_HEIGHT, picture->data, picture->linesize);
    return HOST_OK;
}

static int sendPicture(VideoEncoder* encoder, AVFrame* picture)
{
    picture->pts = encoder->videoFrames++;
    int status = avcodec_send_frame(encoder->video, picture);
    if (status < 0) return encodeFailed(encoder, "the video encoder refused a frame", status);
    return drainEncoder(encoder, encoder->video, encoder->videoStream, encoder->videoPacket, nullptr);
}

// Sends `count` interleaved sample frames from the front of audioPending as one AAC frame.
static int sendSound(VideoEncoder* encoder, int count, ConvertedEntry* kept)
{
    AVFrame* sound = encoder->sound;
    int status = av_frame_make_writable(sound);
    if (status < 0) return encodeFailed(encoder, "out of memory", status);
    sound->nb_samples = count;
    for (int channel = 0; channel < encoder->channels; channel++) {
        float* plane = reinterpret_cast<float*>(sound->data[channel]);
        for (int i = 0; i < count; i++) plane[i] = encoder->audioPending[size_t(i) * encoder->channels + channel];
    }
    sound->pts = encoder->audioSamples;
    encoder->audioSamples += count;
    encoder->audioPending.erase(encoder->audioPending.begin(), encoder->audioPending.begin() + size_t(count) * encoder->channels);
    status = avcodec_send_frame(encoder->audio, sound);
    if (status < 0) return encodeFailed(encoder, "the audio encoder refused a frame", status);
    return drainEncoder(encoder, encoder->audio, encoder->audioStream, encoder->audioPacket, kept);
}

static int encodeSound(VideoEncoder* encoder, const float* samples, int frames, ConvertedEntry* kept)
{
    encoder->audioPending.insert(encoder->audioPending.end(), samples, samples + size_t(frames) * encoder->channels);
    int frameSize = encoder->audio->frame_size;
    while (encoder->audioPending.size() >= size_t(frameSize) * encoder->channels) {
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
        entry.picture->format = AV_PIX_FMT_YUV420P;
        entry.picture->width = VBOARD_WIDTH;
        entry.picture->height = VBOARD_HEIGHT;
        int status = av_frame_get_buffer(entry.picture, 0);
        if (status < 0) return encodeFailed(encoder, "out of memory", status);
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
    int left = int(encoder->audioPending.size() / encoder->channels);
    if (left > 0) {
        // The native AAC encoder takes a short last frame; pad for one that does not.
        if (!(encoder->audio->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME)) {
            encoder->audioPending.resize(size_t(encoder->audio->frame_size) * encoder->channels, 0.0f);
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
    sws_freeContext(encoder->scaler);
    delete[] encoder->wide;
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
