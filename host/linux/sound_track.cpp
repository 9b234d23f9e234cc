// The sound track through swresample and FFmpeg's native AAC encoder: the sound cut into
// segments that overlap a little, each encoded on its own, its packets outside its own span
// dropped, so the track's bytes do not follow which thread encodes which segment.
#include "sound_track.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/opt.h>
}

#include "fault_point.h"

// What an upload's sound is (the guides ask for AAC-LC at 48 kHz, stereo): the song's mono is
// heard on both sides.
static const int VIDEO_SOUND_RATE = 48000;
static const int VIDEO_SOUND_CHANNELS = 2;
static const int64_t VIDEO_SOUND_BITRATE = 192000;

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

// A segment of the sound: its input (48 kHz, planar), a little more than the frames it gives,
// then its packets.
struct SoundSegment {
    int64_t index;                   // its number in the sound, from 0
    int64_t start;                   // its input's first sample, counted from the song's start
    int64_t capacity;                // samples its input holds when whole
    int64_t keepFrom, keepUntil;     // the packets it gives: stamps in [keepFrom, keepUntil)
    float* samples;                  // capacity samples a channel, one channel after the other;
                                     // given back once encoded
    int64_t count;                   // samples in so far
    std::vector<AVPacket*> packets;  // encoded, stamped from the song's start
    bool closed;                     // no more sound comes to it
    std::condition_variable arrived; // a frame's worth of sound came, or it closed
};

static int failedAs(const char** what, const char* part, int error)
{
    *what = part;
    return error;
}

// One AAC encoder, set up alike for the stream's header and every segment. *out is set only
// when it starts; otherwise nothing is left of it.
static int openAac(const SoundTrack* track, AVCodecContext** out, const char** what)
{
    AVCodecContext* audio = avcodec_alloc_context3(track->aac);
    if (!audio) return failedAs(what, "out of memory", AVERROR(ENOMEM));
    audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
    audio->sample_rate = VIDEO_SOUND_RATE;
    av_channel_layout_default(&audio->ch_layout, VIDEO_SOUND_CHANNELS);
    audio->bit_rate = VIDEO_SOUND_BITRATE;
    audio->profile = FF_PROFILE_AAC_LOW;
    audio->time_base = AVRational{1, VIDEO_SOUND_RATE};
    if (track->globalHeader) audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // The default two-loop coder spends more time than the whole picture pipeline; the fast
    // coder is near it in quality at these rates.
    av_opt_set(audio->priv_data, "aac_coder", "fast", 0);
    int status = avcodec_open2(audio, track->aac, nullptr);
    if (faultPoint("aac.open")) status = AVERROR(EINVAL);
    const AVCodecContext* stream = track->audio;
    if (status < 0) status = failedAs(what, "cannot start the AAC encoder", status);
    else if (stream && (audio->extradata_size != stream->extradata_size || audio->frame_size != stream->frame_size ||
                        (audio->extradata_size > 0 &&
                         memcmp(audio->extradata, stream->extradata, size_t(audio->extradata_size)) != 0)))
        status = failedAs(what, "a sound segment's encoder made other stream parameters", AVERROR_BUG);
    if (status < 0) {
        avcodec_free_context(&audio);
        return status;
    }
    *out = audio;
    return 0;
}

int soundTrackOpen(SoundTrack* track, const EncodeSettings* settings, int threads, bool globalHeader, Muxer* muxer,
                   const char** what)
{
    track->aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!track->aac) return failedAs(what, "this FFmpeg has no AAC encoder", AVERROR_ENCODER_NOT_FOUND);
    track->globalHeader = globalHeader;
    track->threaded = threads > 0;
    track->live = settings->live.on;
    track->muxer = muxer;
    AVCodecContext* audio = nullptr;
    int status = openAac(track, &audio, what);
    if (status < 0) return status;
    track->audio = audio;
    track->time = audio->time_base;
    track->parameters = avcodec_parameters_alloc();
    status = track->parameters ? avcodec_parameters_from_context(track->parameters, audio) : AVERROR(ENOMEM);
    if (status < 0) return failedAs(what, "out of memory", status);

    // The song's rate and channels to 48 kHz stereo; a mono song is the same on both sides, at
    // its own level (the default matrix would lower it by 3 dB).
    AVChannelLayout in{};
    av_channel_layout_default(&in, settings->channelCount);
    status = swr_alloc_set_opts2(&track->resampler, &audio->ch_layout, AV_SAMPLE_FMT_FLTP, VIDEO_SOUND_RATE, &in,
                                 AV_SAMPLE_FMT_FLT, settings->rate, 0, nullptr);
    av_channel_layout_uninit(&in);
    if (status >= 0 && settings->channelCount == 1) {
        const double both[2] = {1.0, 1.0};
        status = swr_set_matrix(track->resampler, both, 1);
    }
    if (status >= 0) status = swr_init(track->resampler);
    if (status < 0) return failedAs(what, "cannot resample the sound", status);
    // At most two segments take sound at once; the others wait for or are on a thread.
    int buffers = threads + 2;
    size_t floats = size_t(SOUND_LEAD_FRAMES + SOUND_SEGMENT_FRAMES + SOUND_TAIL_FRAMES) * size_t(audio->frame_size) *
                    VIDEO_SOUND_CHANNELS;
    for (int i = 0; i < buffers; i++) {
        float* buffer = faultPoint("sound.buffer") ? nullptr : new (std::nothrow) float[floats];
        if (!buffer) return failedAs(what, "out of memory", AVERROR(ENOMEM));
        track->buffers.push_back(buffer);
        track->queue.freeBuffers.push_back(buffer);
    }
    return 0;
}

// Takes every packet a segment's encoder has ready: those stamped inside the segment, stamped
// from the song's start; the lead's and tail's are dropped.
static int drainSound(AVCodecContext* audio, SoundSegment* segment, const char** what)
{
    while (true) {
        AVPacket* packet = faultPoint("aac.packet") ? nullptr : av_packet_alloc();
        if (!packet) return failedAs(what, "out of memory", AVERROR(ENOMEM));
        int status = avcodec_receive_packet(audio, packet);
        if (status < 0) av_packet_free(&packet);
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return 0;
        if (status < 0) return failedAs(what, "the audio encoder failed", status);
        packet->pts += segment->start;
        packet->dts += segment->start;
        if (packet->pts >= segment->keepFrom && packet->pts < segment->keepUntil) segment->packets.push_back(packet);
        else av_packet_free(&packet);
    }
}

// Sends `count` samples of the segment's input from `at` on as one AAC frame.
static int sendSound(AVCodecContext* audio, AVFrame* sound, SoundSegment* segment, int64_t at, int count, const char** what)
{
    int status = av_frame_make_writable(sound);
    if (status < 0) return failedAs(what, "out of memory", status);
    sound->nb_samples = count;
    for (int channel = 0; channel < VIDEO_SOUND_CHANNELS; channel++)
        memcpy(sound->data[channel], segment->samples + channel * segment->capacity + at, size_t(count) * sizeof(float));
    sound->pts = at;
    status = avcodec_send_frame(audio, sound);
    if (faultPoint("aac.frame")) status = AVERROR(EINVAL);
    if (status < 0) return failedAs(what, "the audio encoder refused a frame", status);
    return drainSound(audio, segment, what);
}

// Waits until the segment has `want` samples, or is closed (*closed): the samples it has then;
// -1 when stopped.
static int64_t awaitSound(SoundTrack* track, SoundSegment* segment, int64_t want, bool* closed)
{
    std::unique_lock<std::mutex> hold(track->queue.lock);
    segment->arrived.wait(hold, [&] { return track->queue.stopped || segment->count >= want || segment->closed; });
    *closed = segment->closed;
    return track->queue.stopped ? -1 : segment->count;
}

// Live: the packets a segment has so far go to the muxer now, not at the segment's end.
static int handAsEncoded(SoundTrack* track, SoundSegment* segment)
{
    return track->live ? muxerAddSegment(track->muxer, MUX_SOUND, segment->index, &segment->packets) : 0;
}

// The short last frame of the song included. Its input buffer is given back only once all of it
// is read: a segment that stops at a failure keeps it, as the caller may still be filling it
// (the track frees it at the end).
int soundTrackEncodeSegment(SoundTrack* track, SoundSegment* segment, const char** what)
{
    AVCodecContext* audio = nullptr;
    AVFrame* sound = av_frame_alloc();
    int status = sound ? openAac(track, &audio, what) : failedAs(what, "out of memory", AVERROR(ENOMEM));
    int frameSize = audio ? audio->frame_size : 0;
    if (status == 0) {
        sound->format = AV_SAMPLE_FMT_FLTP;
        sound->sample_rate = audio->sample_rate;
        sound->nb_samples = frameSize;
        av_channel_layout_copy(&sound->ch_layout, &audio->ch_layout);
        int made = av_frame_get_buffer(sound, 0);
        if (made < 0) status = failedAs(what, "out of memory", made);
    }
    int64_t sent = 0;
    while (status == 0) {
        bool closed = false;
        int64_t have = awaitSound(track, segment, sent + frameSize, &closed);
        if (have < 0) {
            status = AVERROR_EXIT;
            break;
        }
        for (; status == 0 && have - sent >= frameSize; sent += frameSize)
            status = sendSound(audio, sound, segment, sent, frameSize, what);
        if (status == 0) status = handAsEncoded(track, segment);
        if (!closed || status != 0) continue;
        int left = int(have - sent);
        if (left > 0) {
            // The native AAC encoder takes a short last frame; pad for one that does not.
            if (!(audio->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME)) {
                for (int channel = 0; channel < VIDEO_SOUND_CHANNELS; channel++)
                    std::fill_n(segment->samples + channel * segment->capacity + have, frameSize - left, 0.0f);
                left = frameSize;
            }
            status = sendSound(audio, sound, segment, sent, left, what);
        }
        if (status == 0) {
            avcodec_send_frame(audio, nullptr);
            status = drainSound(audio, segment, what);
        }
        break;
    }
    avcodec_free_context(&audio);
    av_frame_free(&sound);
    if (status < 0) return status;
    segmentQueueGiveBack(&track->queue, segment, &segment->samples);
    status = muxerAddSegment(track->muxer, MUX_SOUND, segment->index, &segment->packets);
    delete segment;
    return status;
}

// The next segment, whose input begins where the sound now is. The first starts with the song;
// every later one SOUND_LEAD_FRAMES before the frames it gives.
static int openSoundSegment(SoundTrack* track, const char** what)
{
    SoundSegment* segment = new (std::nothrow) SoundSegment{};
    if (!segment) return failedAs(what, "out of memory", AVERROR(ENOMEM));
    int64_t frame = track->audio->frame_size;
    std::unique_lock<std::mutex> hold(track->queue.lock);
    track->queue.room.wait(hold, [&] { return track->queue.stopped || !track->queue.freeBuffers.empty(); });
    if (track->queue.stopped) {
        delete segment;
        return AVERROR_EXIT;
    }
    int64_t m = track->segmentsMade++;
    segment->index = m;
    segment->start = track->nextStart;
    int64_t first = m * SOUND_SEGMENT_FRAMES, next = first + SOUND_SEGMENT_FRAMES;
    segment->capacity = (next + SOUND_TAIL_FRAMES) * frame - segment->start;
    // The encoder stamps a frame's packet one frame early (its priming): packet k of the sound
    // is stamped (k - 1) frames.
    segment->keepFrom = (first - 1) * frame;
    segment->keepUntil = (next - 1) * frame;
    segment->samples = track->queue.freeBuffers.back();
    track->queue.freeBuffers.pop_back();
    track->queue.segments.push_back(segment);
    if (track->threaded) track->queue.toEncode.push_back(segment);
    track->filling.push_back(segment);
    track->nextStart = (next - SOUND_LEAD_FRAMES) * frame;
    track->queue.work.notify_one();
    return 0;
}

// A segment has all its input (or the song ended); unthreaded, it is encoded now.
static int closeSoundSegment(SoundTrack* track, SoundSegment* segment, const char** what)
{
    track->filling.erase(std::find(track->filling.begin(), track->filling.end(), segment));
    {
        std::lock_guard<std::mutex> hold(track->queue.lock);
        segment->closed = true;
        segment->arrived.notify_all();
    }
    if (track->threaded) return 0;
    return soundTrackEncodeSegment(track, segment, what);
}

// `count` resampled samples a channel (`planes`, each `stride` apart) into every segment whose
// input holds them, opening segments where their input begins and closing them once whole.
static int takeSound(SoundTrack* track, const float* planes, int64_t stride, int64_t count, const char** what)
{
    int64_t done = 0;
    while (done < count) {
        int64_t at = track->position + done;
        if (at == track->nextStart) {
            int status = openSoundSegment(track, what);
            if (status < 0) return status;
        }
        int64_t until = std::min(track->position + count, track->nextStart);
        for (size_t i = 0; i < track->filling.size();) {
            SoundSegment* segment = track->filling[i];
            int64_t end = std::min(until, segment->start + segment->capacity);
            for (int channel = 0; channel < VIDEO_SOUND_CHANNELS; channel++)
                memcpy(segment->samples + channel * segment->capacity + (at - segment->start),
                       planes + channel * stride + (at - track->position), size_t(end - at) * sizeof(float));
            {
                // Its encoder takes a frame at a time: it is woken when one more is whole.
                int64_t frame = track->audio->frame_size;
                std::lock_guard<std::mutex> hold(track->queue.lock);
                bool wholeFrame = (end - segment->start) / frame > segment->count / frame;
                segment->count = end - segment->start;
                if (wholeFrame) segment->arrived.notify_all();
            }
            if (segment->count < segment->capacity) {
                i++;
                continue;
            }
            int status = closeSoundSegment(track, segment, what);
            if (status < 0) return status;
        }
        done = until - track->position;
    }
    track->position += count;
    return 0;
}

// Resamples the samples (null: what the resampler still holds) and hands them to the segments.
int soundTrackAdd(SoundTrack* track, const float* samples, int frames, const char** what)
{
    int room = swr_get_out_samples(track->resampler, frames);
    if (room < 0) return failedAs(what, "cannot resample the sound", room);
    track->resampled.resize(size_t(room) * VIDEO_SOUND_CHANNELS + 1);
    uint8_t* planes[VIDEO_SOUND_CHANNELS];
    for (int channel = 0; channel < VIDEO_SOUND_CHANNELS; channel++)
        planes[channel] = reinterpret_cast<uint8_t*>(track->resampled.data() + size_t(channel) * room);
    const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(samples)};
    int made = swr_convert(track->resampler, planes, room, samples ? in : nullptr, samples ? frames : 0);
    if (made < 0) return failedAs(what, "cannot resample the sound", made);
    return takeSound(track, track->resampled.data(), room, made, what);
}

int soundTrackEnd(SoundTrack* track, const char** what)
{
    int status = soundTrackAdd(track, nullptr, 0, what);
    while (status == 0 && !track->filling.empty()) status = closeSoundSegment(track, track->filling.front(), what);
    segmentQueueClose(&track->queue);
    return status;
}

void soundTrackStop(SoundTrack* track)
{
    segmentQueueStop(&track->queue);   // here, where the segments' records are known
}

void soundTrackFree(SoundTrack* track)
{
    avcodec_free_context(&track->audio);
    avcodec_parameters_free(&track->parameters);
    swr_free(&track->resampler);
    for (SoundSegment* segment : track->queue.segments) {
        for (AVPacket*& packet : segment->packets) av_packet_free(&packet);
        delete segment;
    }
    track->queue.segments.clear();
    for (float* buffer : track->buffers) delete[] buffer;
    track->buffers.clear();
}
