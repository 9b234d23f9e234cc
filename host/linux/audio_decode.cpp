// The decode stage: any song FFmpeg reads (WAV, FLAC, Ogg Vorbis, Opus, MP3...), decoded a
// packet at a time and resampled to the working rate as float (work_resampler.h: mono, stereo,
// or more channels downmixed to stereo), from a file, a FIFO, standard input ("-") or an address
// FFmpeg opens (http://...).
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "audio_source.h"
#include "host_status.h"
#include "pipe_wait.h"
#include "platform.h"
#include "rates.h"
#include "song_header.h"
#include "work_resampler.h"

#define MIN_SONG_RATE 1000
#define MAX_SONG_RATE 768000

// A pipe (standard input, a FIFO) is read here, not by FFmpeg's own pipe reads: those block in
// read(), which the interrupt handlers (installed with signal(), so calls restart) never end.
// Ours wait in polls (pipe_wait.h), looking at Ctrl-C in between.
#define PIPE_BUFFER_BYTES 32768        // what FFmpeg's own pipe reads take at a time
// What a stream (a pipe, an address) may give while its format and its first packets are looked
// for. A song's header and the seconds FFmpeg reads to know its streams take a few megabytes;
// an endless stream of junk a demuxer keeps searching (zeros from a FIFO named .mp3) would be
// read for ever.
#define STREAM_OPEN_MEGABYTES 64

struct DecodeState {
    AVFormatContext* format;
    AVIOContext* pipeIo;              // our reads of a pipe (pipeFd), or null: FFmpeg opens the song
    int pipeFd;
    bool ownsPipeFd;                  // a FIFO we opened, not standard input
    bool pipeIsFifo;
    PipeWait pipeWait;
    bool opening;                     // the format and the streams being looked for
    bool endless;                     // a stream, not a file: its opening is bounded
    bool openingCut;                  // it gave more than that while opening: it is read no further
    const char* name;
    bool address;                     // a network address, not a file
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
    if (state->pipeIo) av_freep(&state->pipeIo->buffer);
    avio_context_free(&state->pipeIo);
    if (state->ownsPipeFd) close(state->pipeFd);
    av_packet_free(&state->packet);
    av_frame_free(&state->frame);
    delete state;
}

static const char* avText(int error, char* buffer, size_t size)
{
    av_strerror(error, buffer, size);
    return buffer;
}

// FFmpeg asks this between its reads and while it waits on the network: Ctrl-C ends any wait,
// and a stream's opening ends after its bound.
static int decodeInterrupted(void* opaque)
{
    DecodeState* state = static_cast<DecodeState*>(opaque);
    if (state->opening && state->endless && state->format && state->format->pb &&
        state->format->pb->bytes_read > int64_t(STREAM_OPEN_MEGABYTES) << 20)
        state->openingCut = true;
    return hostInterrupted() || state->openingCut;
}

// What has arrived, once there is some; a writer's close is the end (of a FIFO's song too).
static int pipeRead(void* opaque, uint8_t* buffer, int size)
{
    DecodeState* state = static_cast<DecodeState*>(opaque);
    while (!decodeInterrupted(state)) {
        pollfd ready{state->pipeFd, POLLIN, 0};
        int polled = poll(&ready, 1, PIPE_POLL_MILLIS);
        if (polled < 0 && errno != EINTR) return AVERROR(errno);
        if (polled <= 0) {
            pipeWaitQuiet(&state->pipeWait, state->pipeIsFifo, state->name);
            continue;
        }
        ssize_t got = read(state->pipeFd, buffer, size_t(size));
        if (got == 0) return AVERROR_EOF;
        if (got > 0) {
            state->pipeWait.sawBytes = true;
            return int(got);
        }
        if (errno != EAGAIN && errno != EINTR) return AVERROR(errno);
    }
    return AVERROR_EXIT;
}

// Standard input or a FIFO, through pipeRead. A FIFO is opened without waiting: opened for
// reading, it otherwise blocks in open() until a writer comes.
static int openPipe(DecodeState* state, const char* path, bool fromStdin)
{
    state->pipeFd = fromStdin ? STDIN_FILENO : open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (state->pipeFd < 0) return AVERROR(errno);
    state->ownsPipeFd = !fromStdin;
    state->pipeIsFifo = !fromStdin;
    uint8_t* buffer = static_cast<uint8_t*>(av_malloc(PIPE_BUFFER_BYTES));
    state->pipeIo = buffer ? avio_alloc_context(buffer, PIPE_BUFFER_BYTES, 0, state, pipeRead, nullptr, nullptr) : nullptr;
    if (!state->pipeIo) {
        av_free(buffer);
        return AVERROR(ENOMEM);
    }
    state->format->pb = state->pipeIo;
    return 0;
}

// Why the format or the streams could not be found: Ctrl-C (the run says so), an endless stream
// with no song in it, or what FFmpeg says.
static int openFailed(AudioSource* source, int error, const char* reason)
{
    DecodeState* state = static_cast<DecodeState*>(source->state);
    char text[256];
    bool tooLong = state->openingCut, address = state->address;
    audioSourceClose(source);
    if (error == AVERROR_EXIT && hostInterrupted()) return HOST_INTERRUPTED;
    if (address && error != AVERROR_EXIT && error != AVERROR_INVALIDDATA && !reason)
        hostError("cannot open song %s: %s", source->name, avText(error, text, sizeof text));
    else if (error == AVERROR_EXIT && tooLong)
        hostError("song %s cannot be read: its first %d MB hold no audio this program can read", source->name,
                  STREAM_OPEN_MEGABYTES);
    else
        hostError("song %s is not an audio file this program can read (%s)", source->name,
                  reason ? reason : avText(error, text, sizeof text));
    return HOST_BAD_INPUT;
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
        // Ctrl-C while a pipe or the network kept the read waiting: the run ends at this frame.
        if (readStatus == AVERROR_EXIT && hostInterrupted()) return HOST_INTERRUPTED;
        if (readStatus < 0) {
            if (state->openingCut)
                hostWarning("%s gave %d MB with nothing more this program can read; visualizing what was read", source->name,
                            STREAM_OPEN_MEGABYTES);
            else if (readStatus != AVERROR_EOF)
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
    struct stat info{};
    bool local = fromStdin ? fstat(STDIN_FILENO, &info) == 0 : stat(path, &info) == 0;
    // No such file, but an address (http://, https://, rtsp://...): FFmpeg's to open.
    bool address = !local && !fromStdin && strstr(path, "://") != nullptr;
    if (!fromStdin && !local && !address) {
        hostError("cannot open song '%s': %s", path, strerror(errno));
        return HOST_BAD_INPUT;
    }
    if (!fromStdin && S_ISDIR(info.st_mode)) {
        hostError("song '%s' is a folder; give an audio file", path);
        return HOST_BAD_INPUT;
    }
    // A device gives bytes for ever (/dev/zero, /dev/urandom) or blocks; a socket cannot be
    // opened. Raw samples from a device are read with --raw.
    if (!fromStdin && local && (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) || S_ISSOCK(info.st_mode))) {
        hostError("song '%s' is a %s, not an audio file; give an audio file (or --raw RATE:BITS:CHANNELS for raw samples)",
                  path, S_ISSOCK(info.st_mode) ? "socket" : "device");
        return HOST_BAD_INPUT;
    }
    if (!fromStdin && S_ISREG(info.st_mode) && info.st_size == 0) {
        hostError("song '%s' is empty (0 bytes); give an audio file", path);
        return HOST_BAD_INPUT;
    }
    bool regular = local && S_ISREG(info.st_mode);

    av_log_set_level(AV_LOG_QUIET);   // our own one-line reasons replace FFmpeg's chatter
    DecodeState* state = new (std::nothrow) DecodeState{};
    if (!state) {
        hostError("out of memory for reading song %s; close other programs and try again", source->name);
        return HOST_NO_MEMORY;
    }
    source->state = state;
    source->close = decodeClose;
    source->read = decodeRead;
    source->rate = WORK_RATE;
    state->name = source->name;
    state->pipeFd = -1;
    state->endless = !regular;
    state->address = address;
    state->format = avformat_alloc_context();
    if (!state->format) {
        hostError("out of memory for reading song %s; close other programs and try again", source->name);
        audioSourceClose(source);
        return HOST_NO_MEMORY;
    }
    state->format->interrupt_callback = AVIOInterruptCB{decodeInterrupted, state};
    int status = fromStdin || S_ISFIFO(info.st_mode) ? openPipe(state, path, fromStdin) : 0;
    if (status < 0) {
        hostError("cannot open song %s: %s", source->name, avText(status, text, sizeof text));
        audioSourceClose(source);
        return HOST_BAD_INPUT;
    }
    state->opening = true;
    status = avformat_open_input(&state->format, fromStdin ? "pipe:0" : path, nullptr, nullptr);
    if (status < 0) return openFailed(source, status, nullptr);
    status = avformat_find_stream_info(state->format, nullptr);
    if (status < 0) return openFailed(source, status, status == AVERROR_EXIT ? nullptr : "no stream information");
    // The bound may have cut FFmpeg's look at the streams short after it found them (a song's
    // start, then junk for ever): what it read is visualized, and the stream ends there.
    state->opening = false;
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
    source->cutShort = !fromStdin && regular && oggCutShort(path, state->format);
    songTagsFromFormat(&source->tags, state->format, stream);

    // An estimate, for the progress line and to refuse a start past the end before the song is
    // run; the end of the decoded stream is the real end. A lossless stream's header counts its
    // samples; a lossy codec's frames may end a frame away from it; a length worked out from the
    // bit rate is a guess.
    source->lengthEstimate = -1;
    if (stream->duration > 0)
        source->lengthEstimate = av_rescale_q(stream->duration, stream->time_base, AVRational{1, WORK_RATE});
    else if (state->format->duration > 0)
        source->lengthEstimate = av_rescale(state->format->duration, WORK_RATE, AV_TIME_BASE);
    const AVCodecDescriptor* codec = avcodec_descriptor_get(stream->codecpar->codec_id);
    bool lossless = codec && (codec->props & AV_CODEC_PROP_LOSSLESS) && !(codec->props & AV_CODEC_PROP_LOSSY);
    if (state->format->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) source->lengthSlack = WORK_RATE / 10;
    else source->lengthSlack = lossless ? SOURCE_RESAMPLED_SLACK : 2048;
    return HOST_OK;
}
