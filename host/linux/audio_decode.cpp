// The decode stage: any song FFmpeg reads (WAV, FLAC, Ogg Vorbis, Opus, MP3...), decoded a
// packet at a time and resampled to the working rate as float (work_resampler.h: mono, stereo,
// or more channels downmixed to stereo), from a file or from standard input ("-").
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "audio_source.h"
#include "host_status.h"
#include "work_resampler.h"

#define MIN_SONG_RATE 1000
#define MAX_SONG_RATE 768000

struct DecodeState {
    AVFormatContext* format;
    AVCodecContext* codec;
    SwrContext* resampler;
    AVPacket* packet;
    AVFrame* frame;
    int streamIndex;
    int channels;
    int inFormat, inRate, inChannels; // what the resampler was made for
    std::vector<float> pending;       // converted samples not yet handed out (one packet's worth)
    size_t pendingRead;               // floats of `pending` already handed out
    bool inputEnded, decoderFlushed, resamplerFlushed;
    int badPackets;
};

static void decodeClose(AudioSource* source)
{
    DecodeState* state = static_cast<DecodeState*>(source->state);
    if (!state) return;
    swr_free(&state->resampler);
    avcodec_free_context(&state->codec);
    avformat_close_input(&state->format);
    av_packet_free(&state->packet);
    av_frame_free(&state->frame);
    delete state;
}

static const char* avText(int error, char* buffer, size_t size)
{
    av_strerror(error, buffer, size);
    return buffer;
}

// Converts `frame` (or, with null, what the resampler still holds) onto the end of `pending`.
static int convertInto(DecodeState* state, const AVFrame* frame)
{
    return workResamplerConvert(state->resampler, state->channels, frame ? frame->extended_data : nullptr,
                                frame ? frame->nb_samples : 0, &state->pending);
}

static bool frameFitsResampler(const DecodeState* state, const AVFrame* frame)
{
    return frame->format == state->inFormat && frame->sample_rate == state->inRate &&
           frame->ch_layout.nb_channels == state->inChannels;
}

// Decodes until `pending` has samples or the stream is done.
static int decodeMore(AudioSource* source)
{
    DecodeState* state = static_cast<DecodeState*>(source->state);
    char text[256];
    while (state->pendingRead >= state->pending.size() && !state->resamplerFlushed) {
        state->pending.clear();
        state->pendingRead = 0;
        int received = avcodec_receive_frame(state->codec, state->frame);
        if (received == 0 && !frameFitsResampler(state, state->frame)) {
            // A frame whose channels, rate or sample format changed mid-stream would make the
            // resampler read planes the frame does not have: skip it like a damaged frame.
            av_frame_unref(state->frame);
            state->badPackets++;
            continue;
        }
        if (received == 0) {
            int status = convertInto(state, state->frame);
            av_frame_unref(state->frame);
            if (status < 0) {
                hostError("cannot resample %s: %s", source->name, avText(status, text, sizeof text));
                return HOST_BAD_INPUT;
            }
            continue;
        }
        if (received == AVERROR_EOF) {
            int status = convertInto(state, nullptr);
            state->resamplerFlushed = true;
            if (status < 0) {
                hostError("cannot resample %s: %s", source->name, avText(status, text, sizeof text));
                return HOST_BAD_INPUT;
            }
            continue;
        }
        if (received != AVERROR(EAGAIN)) {
            // A damaged frame: like a player, skip it and go on with the next packet.
            state->badPackets++;
        }
        if (state->inputEnded) {
            if (!state->decoderFlushed) {
                avcodec_send_packet(state->codec, nullptr);
                state->decoderFlushed = true;
                continue;
            }
            if (received != AVERROR_EOF) {
                // The decoder is drained but did not say so; nothing more will come.
                int status = convertInto(state, nullptr);
                state->resamplerFlushed = true;
                if (status < 0) return HOST_BAD_INPUT;
            }
            continue;
        }
        int readStatus = av_read_frame(state->format, state->packet);
        if (readStatus < 0) {
            if (readStatus != AVERROR_EOF)
                hostWarning("%s ends early (%s); visualizing what was read", source->name, avText(readStatus, text, sizeof text));
            state->inputEnded = true;
            continue;
        }
        if (state->packet->stream_index == state->streamIndex) {
            int sent = avcodec_send_packet(state->codec, state->packet);
            if (sent < 0 && sent != AVERROR(EAGAIN)) state->badPackets++;
        }
        av_packet_unref(state->packet);
    }
    return HOST_OK;
}

static int decodeRead(AudioSource* source, float* out, int maxFrames, int* got)
{
    DecodeState* state = static_cast<DecodeState*>(source->state);
    *got = 0;
    int status = decodeMore(source);
    if (status != HOST_OK) return status;
    size_t available = (state->pending.size() - state->pendingRead) / state->channels;
    size_t count = available < size_t(maxFrames) ? available : size_t(maxFrames);
    if (count > 0) memcpy(out, state->pending.data() + state->pendingRead, sizeof(float) * count * state->channels);
    state->pendingRead += count * state->channels;
    *got = int(count);
    return HOST_OK;
}

static int makeResampler(DecodeState* state, const AVCodecContext* codec)
{
    state->inFormat = codec->sample_fmt;
    state->inRate = codec->sample_rate;
    state->inChannels = codec->ch_layout.nb_channels;
    return workResamplerCreate(&state->resampler, &codec->ch_layout, codec->sample_fmt, codec->sample_rate, &state->channels);
}

// The song's tags: the container's, or (Ogg, whose comments belong to a stream) the audio
// stream's; FFmpeg's keys are the same whatever the format (ID3v2's TIT2 and TDRC, Vorbis
// comments, MP4's atoms all come as title, artist, album, date).
static void readTags(SongTags* tags, const AVFormatContext* format, const AVStream* stream)
{
    struct Field { const char* key; char* value; size_t size; } fields[] = {
        {"title", tags->title, sizeof tags->title},
        {"artist", tags->artist, sizeof tags->artist},
        {"album", tags->album, sizeof tags->album},
        {"date", tags->date, sizeof tags->date},
    };
    for (const Field& field : fields) {
        const AVDictionaryEntry* entry = av_dict_get(format->metadata, field.key, nullptr, 0);
        if (!entry || !entry->value[0]) entry = av_dict_get(stream->metadata, field.key, nullptr, 0);
        if (entry) snprintf(field.value, field.size, "%s", entry->value);
    }
}

// An Ogg stream's last page carries the end-of-stream flag and ends with the file; a file cut
// short ends inside a page or on one without the flag. (Its length comes from the last page it
// has, so nothing else tells it apart from a shorter song.)
static bool oggCutShort(const char* path, const AVFormatContext* format)
{
    if (strcmp(format->iformat->name, "ogg") != 0) return false;
    FILE* file = fopen(path, "rb");
    if (!file) return false;
    std::vector<uint8_t> tail(65536 + 282);
    long size = fseek(file, 0, SEEK_END) == 0 ? ftell(file) : -1;
    long start = size > long(tail.size()) ? size - long(tail.size()) : 0;
    size_t got = size > 0 && fseek(file, start, SEEK_SET) == 0 ? fread(tail.data(), 1, tail.size(), file) : 0;
    fclose(file);
    // The last capture pattern whose page header fits in what was read.
    for (size_t i = got >= 27 ? got - 27 : 0; i-- > 0;) {
        if (memcmp(&tail[i], "OggS", 4) != 0 || i + 27 > got) continue;
        size_t segments = tail[i + 26];
        if (i + 27 + segments > got) return true;
        size_t length = 27 + segments;
        for (size_t k = 0; k < segments; k++) length += tail[i + 27 + k];
        bool endOfStream = (tail[i + 5] & 0x04) != 0;
        return !(endOfStream && i + length == got);
    }
    return false;
}

int audioDecodeOpen(AudioSource* source, const char* path)
{
    *source = AudioSource{};
    snprintf(source->name, sizeof source->name, "'%s'", path);
    char text[256];

    bool fromStdin = strcmp(path, "-") == 0;
    if (fromStdin) snprintf(source->name, sizeof source->name, "standard input");
    struct stat info;
    if (!fromStdin && stat(path, &info) != 0) {
        hostError("cannot open song '%s': %s", path, strerror(errno));
        return HOST_BAD_INPUT;
    }
    if (!fromStdin && S_ISDIR(info.st_mode)) {
        hostError("song '%s' is a folder; give an audio file", path);
        return HOST_BAD_INPUT;
    }
    if (!fromStdin && S_ISREG(info.st_mode) && info.st_size == 0) {
        hostError("song '%s' is empty (0 bytes); give an audio file", path);
        return HOST_BAD_INPUT;
    }

    av_log_set_level(AV_LOG_QUIET);   // our own one-line reasons replace FFmpeg's chatter
    DecodeState* state = new DecodeState{};
    source->state = state;
    source->close = decodeClose;
    source->read = decodeRead;
    source->rate = WORK_RATE;

    int status = avformat_open_input(&state->format, fromStdin ? "pipe:0" : path, nullptr, nullptr);
    if (status < 0) {
        hostError("song %s is not an audio file this program can read (%s)", source->name, avText(status, text, sizeof text));
        audioSourceClose(source);
        return HOST_BAD_INPUT;
    }
    if (avformat_find_stream_info(state->format, nullptr) < 0) {
        hostError("song %s is not an audio file this program can read (no stream information)", source->name);
        audioSourceClose(source);
        return HOST_BAD_INPUT;
    }
    const AVCodec* decoder = nullptr;
    state->streamIndex = av_find_best_stream(state->format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (state->streamIndex == AVERROR_DECODER_NOT_FOUND) {
        int index = av_find_best_stream(state->format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        const AVCodecParameters* parameters = index >= 0 ? state->format->streams[index]->codecpar : nullptr;
        if (parameters && parameters->codec_id != AV_CODEC_ID_NONE)
            hostError("song %s uses the audio codec '%s', which this build cannot decode; convert it (to FLAC, say) first",
                      source->name, avcodec_get_name(parameters->codec_id));
        else
            hostError("song %s uses an audio codec no decoder here knows (tag 0x%X); convert it (to FLAC, say) first", source->name,
                      parameters ? parameters->codec_tag : 0u);
        audioSourceClose(source);
        return HOST_BAD_INPUT;
    }
    if (state->streamIndex < 0) {
        hostError("song %s has no audio stream", source->name);
        audioSourceClose(source);
        return HOST_BAD_INPUT;
    }
    AVStream* stream = state->format->streams[state->streamIndex];
    state->codec = avcodec_alloc_context3(decoder);
    if (!state->codec || avcodec_parameters_to_context(state->codec, stream->codecpar) < 0 ||
        avcodec_open2(state->codec, decoder, nullptr) < 0) {
        hostError("song %s: cannot start the '%s' decoder", source->name, decoder->name);
        audioSourceClose(source);
        return HOST_BAD_INPUT;
    }
    if (state->codec->sample_rate <= 0 || state->codec->ch_layout.nb_channels <= 0) {
        hostError("song %s gives no sample rate or channel count", source->name);
        audioSourceClose(source);
        return HOST_BAD_INPUT;
    }
    // A damaged header can claim any rate; the resampler's filters for an absurdly high rate
    // take most of a gigabyte and seconds before failing, and an absurdly low one turns every
    // packet into hundreds of megabytes of output. Real songs lie between 1 kHz and 768 kHz.
    if (state->codec->sample_rate < MIN_SONG_RATE || state->codec->sample_rate > MAX_SONG_RATE) {
        hostError("song %s claims %d samples per second, outside the %d to %d a song can have; is it damaged?",
                  source->name, state->codec->sample_rate, MIN_SONG_RATE, MAX_SONG_RATE);
        audioSourceClose(source);
        return HOST_BAD_INPUT;
    }
    status = makeResampler(state, state->codec);
    if (status < 0) {
        hostError("song %s: cannot convert %d Hz, %d channels: %s", source->name, state->codec->sample_rate,
                  state->codec->ch_layout.nb_channels, avText(status, text, sizeof text));
        audioSourceClose(source);
        return HOST_BAD_INPUT;
    }
    state->packet = av_packet_alloc();
    state->frame = av_frame_alloc();
    source->channelCount = state->channels;

    // Only a file can be read again from its end; a pipe's sound has gone by.
    source->cutShort = !fromStdin && S_ISREG(info.st_mode) && oggCutShort(path, state->format);
    readTags(&source->tags, state->format, stream);

    // An estimate only, for the progress line; the end of the decoded stream is the real end.
    source->lengthEstimate = -1;
    if (stream->duration > 0)
        source->lengthEstimate = av_rescale_q(stream->duration, stream->time_base, AVRational{1, WORK_RATE});
    else if (state->format->duration > 0)
        source->lengthEstimate = av_rescale(state->format->duration, WORK_RATE, AV_TIME_BASE);
    return HOST_OK;
}
