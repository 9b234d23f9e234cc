// Raw PCM: a file, a FIFO or standard input, as a song read to its end (rawPcmOpen) or, live,
// as a pipe taken from as it arrives (raw_pcm.h).
#include "raw_pcm.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "host_status.h"
#include "pipe_wait.h"
#include "platform.h"
#include "rates.h"
#include "work_resampler.h"


struct RawPcmReader {
    int fd;
    bool ownsFd;                  // not standard input
    bool fifo;                    // a named FIFO: a writer's close is not the end
    bool ended;                   // no more bytes will come
    bool flushed;                 // the resampler's last samples taken
    PipeWait wait;                // for a song's first bytes
    RawPcmFormat format;
    int frameBytes;               // one sample frame of the raw bytes
    SwrContext* resampler;
    int channels;                 // what comes out: 1 or 2
    std::vector<uint8_t> bytes;   // read, not yet converted (an incomplete frame at most)
    std::vector<float> wide;      // one read as float at the pipe's rate and channels
    std::vector<float> pending;   // converted, not yet handed out
    size_t pendingRead;
    char name[512];
};

bool rawPcmIsStream(const char* path)
{
    struct stat info;
    int status = strcmp(path, "-") == 0 ? fstat(STDIN_FILENO, &info) : stat(path, &info);
    return status == 0 && !S_ISREG(info.st_mode);
}

static int32_t littleEndian(const uint8_t* p, int bytes)
{
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; i--) value = (value << 8) | p[i];
    return int32_t(value);
}

static float sampleValue(const RawPcmFormat* format, const uint8_t* p)
{
    if (format->isFloat) {
        uint32_t bits = uint32_t(littleEndian(p, 4));
        float value;
        memcpy(&value, &bits, sizeof value);
        return value;
    }
    switch (format->bits) {
    case 8: return float(int8_t(p[0])) / 128.0f;
    case 16: return float(int16_t(littleEndian(p, 2))) / 32768.0f;
    // 24 bits in the low three bytes of four, the top byte the sign's.
    case 24: return float(int32_t(uint32_t(littleEndian(p, 4)) << 8) >> 8) / 8388608.0f;
    default: return float(littleEndian(p, 4)) / 2147483648.0f;
    }
}

static int bytesPerSample(const RawPcmFormat* format)
{
    return format->bits == 8 ? 1 : format->bits == 16 ? 2 : 4;
}

// The whole sample frames of `bytes` to the working rate, onto `pending`.
static int convertBytes(RawPcmReader* reader)
{
    int channels = reader->format.channels;
    size_t frames = reader->bytes.size() / reader->frameBytes;
    if (frames == 0) return HOST_OK;
    int sampleBytes = bytesPerSample(&reader->format);
    reader->wide.resize(frames * channels);
    for (size_t i = 0; i < frames * channels; i++) reader->wide[i] = sampleValue(&reader->format, &reader->bytes[i * sampleBytes]);
    reader->bytes.erase(reader->bytes.begin(), reader->bytes.begin() + frames * reader->frameBytes);
    const uint8_t* in = reinterpret_cast<const uint8_t*>(reader->wide.data());
    if (workResamplerConvert(reader->resampler, reader->channels, &in, int(frames), &reader->pending) < 0) {
        hostError("cannot resample the raw sound of %s", reader->name);
        return HOST_BAD_INPUT;
    }
    return HOST_OK;
}

// Reads what `fd` has within `waitMillis` (0: only what is there now). A writer's close ends a
// pipe, standard input or a file; a named FIFO waits for its next writer, unless `fifoEnds`.
static int readAvailable(RawPcmReader* reader, int waitMillis, bool fifoEnds)
{
    pollfd ready{reader->fd, POLLIN, 0};
    if (poll(&ready, 1, waitMillis) <= 0) return HOST_OK;
    uint8_t chunk[65536];
    ssize_t got = read(reader->fd, chunk, sizeof chunk);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return HOST_OK;
    if (got < 0) {
        hostError("cannot read the raw sound from %s: %s", reader->name, strerror(errno));
        return HOST_BAD_INPUT;
    }
    if (got == 0) {
        if (!reader->fifo || fifoEnds) reader->ended = true;
        return HOST_OK;
    }
    reader->wait.sawBytes = true;
    reader->bytes.insert(reader->bytes.end(), chunk, chunk + got);
    return convertBytes(reader);
}

// At the end, what the resampler still holds; an incomplete last frame is dropped.
static int flushAtEnd(RawPcmReader* reader)
{
    if (!reader->ended || reader->flushed) return HOST_OK;
    reader->flushed = true;
    if (workResamplerConvert(reader->resampler, reader->channels, nullptr, 0, &reader->pending) < 0) return HOST_BAD_INPUT;
    return HOST_OK;
}

static int handOut(RawPcmReader* reader, float* out, int maxFrames)
{
    size_t available = (reader->pending.size() - reader->pendingRead) / reader->channels;
    size_t count = available < size_t(maxFrames) ? available : size_t(maxFrames);
    if (count > 0) memcpy(out, reader->pending.data() + reader->pendingRead, sizeof(float) * count * reader->channels);
    reader->pendingRead += count * reader->channels;
    if (reader->pendingRead == reader->pending.size()) {
        reader->pending.clear();
        reader->pendingRead = 0;
    }
    return int(count);
}

void rawPcmReaderClose(RawPcmReader* reader)
{
    if (!reader) return;
    if (reader->ownsFd && reader->fd >= 0) close(reader->fd);
    swr_free(&reader->resampler);
    delete reader;
}

int rawPcmReaderOpen(RawPcmReader** out, const char* path, const RawPcmFormat* format)
{
    RawPcmReader* reader = new (std::nothrow) RawPcmReader{};
    *out = reader;
    if (!reader) {
        hostError("out of memory for reading the raw sound '%s'; close other programs and try again", path);
        return HOST_NO_MEMORY;
    }
    reader->format = *format;
    reader->frameBytes = bytesPerSample(format) * format->channels;
    reader->fd = -1;
    bool fromStdin = strcmp(path, "-") == 0;
    snprintf(reader->name, sizeof reader->name, fromStdin ? "standard input" : "'%s'", path);
    struct stat info;
    if (fromStdin) {
        reader->fd = STDIN_FILENO;
    } else if (stat(path, &info) != 0) {
        hostError("cannot open the raw sound '%s': %s", path, strerror(errno));
        return HOST_BAD_INPUT;
    } else if (S_ISDIR(info.st_mode)) {
        hostError("the raw sound '%s' is a folder; give a file, a FIFO or - for standard input", path);
        return HOST_BAD_INPUT;
    } else {
        // Without waiting: a FIFO opened for reading otherwise blocks until a writer comes.
        reader->fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        reader->ownsFd = true;
        reader->fifo = S_ISFIFO(info.st_mode);
        if (reader->fd < 0) {
            hostError("cannot open the raw sound '%s': %s", path, strerror(errno));
            return HOST_BAD_INPUT;
        }
    }
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, format->channels);
    int status = workResamplerCreate(&reader->resampler, &layout, AV_SAMPLE_FMT_FLT, format->rate, &reader->channels);
    av_channel_layout_uninit(&layout);
    if (status < 0) {
        hostError("cannot convert raw sound of %d Hz and %d channels", format->rate, format->channels);
        return HOST_BAD_INPUT;
    }
    return HOST_OK;
}

const char* rawPcmReaderName(const RawPcmReader* reader)
{
    return reader->name;
}

int rawPcmReaderTake(RawPcmReader* reader, float* out, int maxFrames, int* got, bool* ended)
{
    *got = 0;
    int status = HOST_OK;
    // A bounded number of reads, so a writer far ahead of the picture cannot hold the live
    // loop; the pipe's own buffer then holds it back.
    for (int reads = 0; status == HOST_OK && reads < 4 && !reader->ended; reads++) {
        size_t before = reader->pending.size();
        status = readAvailable(reader, 0, false);
        bool nothingNew = reader->pending.size() == before;
        if (nothingNew || (reader->pending.size() - reader->pendingRead) / reader->channels >= size_t(maxFrames)) break;
    }
    if (status == HOST_OK) status = flushAtEnd(reader);
    if (status != HOST_OK) return status;
    *got = handOut(reader, out, maxFrames);
    *ended = reader->ended && reader->pending.empty();
    return HOST_OK;
}


// As a song: reads wait for the writer (looking at Ctrl-C meanwhile); its close is the end,
// a named FIFO's too, since an offline run must end. Ctrl-C is the run's to report.
static int rawSongRead(AudioSource* source, float* out, int maxFrames, int* got)
{
    RawPcmReader* reader = static_cast<RawPcmReader*>(source->state);
    *got = 0;
    while (reader->pending.size() == reader->pendingRead && !reader->flushed) {
        if (hostInterrupted()) return HOST_INTERRUPTED;
        pipeWaitQuiet(&reader->wait, reader->fifo, reader->name);
        int status = readAvailable(reader, PIPE_POLL_MILLIS, true);
        if (status == HOST_OK) status = flushAtEnd(reader);
        if (status != HOST_OK) return status;
    }
    *got = handOut(reader, out, maxFrames);
    return HOST_OK;
}

static void rawSongClose(AudioSource* source)
{
    rawPcmReaderClose(static_cast<RawPcmReader*>(source->state));
}

int rawPcmOpen(AudioSource* source, const char* path, const RawPcmFormat* format)
{
    *source = AudioSource{};
    RawPcmReader* reader = nullptr;
    int status = rawPcmReaderOpen(&reader, path, format);
    source->state = reader;
    source->close = rawSongClose;
    source->read = rawSongRead;
    if (status != HOST_OK) {
        audioSourceClose(source);
        return status;
    }
    snprintf(source->name, sizeof source->name, "%s", reader->name);
    source->rate = WORK_RATE;
    source->channelCount = reader->channels;
    source->lengthEstimate = -1;
    struct stat info;
    if (reader->ownsFd && fstat(reader->fd, &info) == 0 && S_ISREG(info.st_mode))
        source->lengthEstimate = info.st_size / reader->frameBytes * WORK_RATE / format->rate;
    source->lengthSlack = SOURCE_RESAMPLED_SLACK;
    return HOST_OK;
}
