// The video's file through libavformat: the tracks' packets merged by decoding time, the index
// moved to the front, the temporary renamed into place; or the same streams written directly to
// a pipe, a device, a network address or an HLS folder.
#include "muxer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include "fault_point.h"
#include "host_status.h"

int muxerOpen(Muxer* muxer, const char* path)
{
    snprintf(muxer->path, sizeof muxer->path, "%s", path);
    snprintf(muxer->temp, sizeof muxer->temp, "%s.part%d", path, int(getpid()));
    // The format follows the final name (or --format); the bytes go to the temporary file.
    const char* formatName = muxer->formatName[0] ? muxer->formatName : nullptr;
    int status = avformat_alloc_output_context2(&muxer->format, nullptr, formatName, path);
    if (status < 0 || !muxer->format) return AVERROR_MUXER_NOT_FOUND;
    // The muxer's own name for the file is the temporary one: moving the index to the front
    // reads the file back by that name, which must be the file being written.
    av_freep(&muxer->format->url);
    muxer->format->url = av_strdup(muxer->temp);
    status = muxer->format->url ? avio_open(&muxer->format->pb, muxer->temp, AVIO_FLAG_WRITE) : AVERROR(ENOMEM);
    if (status < 0) return status;
    muxer->fileOpen = true;
    return 0;
}

bool muxerGlobalHeader(const Muxer* muxer)
{
    return (muxer->format->oformat->flags & AVFMT_GLOBALHEADER) != 0;
}

int muxerAddStream(Muxer* muxer, MuxStream stream, const AVCodecParameters* parameters, AVRational packetTime)
{
    AVStream* made = avformat_new_stream(muxer->format, nullptr);
    if (!made) return AVERROR(ENOMEM);
    int status = avcodec_parameters_copy(made->codecpar, parameters);
    if (status < 0) return status;
    made->time_base = packetTime;
    muxer->streams[stream].stream = made;
    muxer->streams[stream].packetTime = packetTime;
    if (muxer->target == ENCODE_NETWORK) {
        // Kept to make the stream again on a new connection.
        muxer->streams[stream].kept = avcodec_parameters_alloc();
        if (!muxer->streams[stream].kept) return AVERROR(ENOMEM);
        return avcodec_parameters_copy(muxer->streams[stream].kept, parameters);
    }
    return 0;
}

static bool isMp4Family(const AVFormatContext* format)
{
    return strcmp(format->oformat->name, "mp4") == 0 || strcmp(format->oformat->name, "mov") == 0 ||
           strcmp(format->oformat->name, "ipod") == 0;
}

// The song's title, artist, album and date as the file's own tags (MP4's ilst atoms, MKV's
// tags), which players and upload pages read.
static void writeTags(Muxer* muxer, const SongTags* tags)
{
    if (!tags) return;
    const char* fields[][2] = {{"title", tags->title}, {"artist", tags->artist}, {"album", tags->album}, {"date", tags->date}};
    for (const auto& field : fields)
        if (field[1][0]) av_dict_set(&muxer->format->metadata, field[0], field[1], 0);
}

// The HLS muxer's settings: segments of the keyframe spacing (a file's half-second GOPs are
// gathered into segments of two seconds), named after the playlist in its folder, each
// written under a temporary name so a web server never hands out half a file. A live source
// keeps a window of the latest segments and removes the older ones; anything else keeps all of
// them, the playlist growing until its end is written.
static void hlsOptions(const Muxer* muxer, AVDictionary** options)
{
    char text[4300];
    double segment = muxer->live.on ? muxer->live.keyframeSeconds : 2.0;
    snprintf(text, sizeof text, "%g", segment);
    av_dict_set(options, "hls_time", text, 0);
    av_dict_set(options, "hls_list_size", muxer->live.rolling ? "6" : "0", 0);
    av_dict_set(options, "hls_flags", muxer->live.rolling ? "independent_segments+temp_file+delete_segments"
                                                          : "independent_segments+temp_file", 0);
    if (!muxer->live.rolling) av_dict_set(options, "hls_playlist_type", "event", 0);
    size_t stem = strlen(muxer->path);
    if (stem > 5 && strcasecmp(muxer->path + stem - 5, ".m3u8") == 0) stem -= 5;
    snprintf(text, sizeof text, "%.*s%%05d.ts", int(stem), muxer->path);
    av_dict_set(options, "hls_segment_filename", text, 0);
}

// What the header asks of the container for the target.
static void headerOptions(const Muxer* muxer, const AVFormatContext* format, AVDictionary** options)
{
    if (muxer->target == ENCODE_HLS) {
        hlsOptions(muxer, options);
        return;
    }
    if (isMp4Family(format)) {
        // A regular file with its index first ("fast start"), so a player or an upload page can
        // begin before the whole file has arrived. Anything else cannot be read back to move the
        // index: fragments, each with its own, after an empty one at the start.
        av_dict_set(options, "movflags", muxer->target == ENCODE_FILE ? "+faststart" : "frag_keyframe+empty_moov+default_base_moof", 0);
    }
    // FLV's header would be rewritten at the end with the duration and size, which a pipe or a
    // connection cannot take.
    if (muxer->target != ENCODE_FILE && strcmp(format->oformat->name, "flv") == 0)
        av_dict_set(options, "flvflags", "no_duration_filesize", 0);
}

static int writeHeaderOf(Muxer* muxer, AVFormatContext* format)
{
    AVDictionary* options = nullptr;
    headerOptions(muxer, format, &options);
    int status = avformat_write_header(format, &options);
    av_dict_free(&options);
    return status;
}

int muxerWriteHeader(Muxer* muxer, const SongTags* tags)
{
    writeTags(muxer, tags);
    if (muxer->target == ENCODE_NETWORK) av_dict_copy(&muxer->tags, muxer->format->metadata, 0);
    int status = writeHeaderOf(muxer, muxer->format);
    if (faultPoint("video.header")) status = AVERROR(ENOSPC);
    return status < 0 ? status : 0;
}

static double secondsNow()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Blocking network calls (connecting, a write to a server that stopped reading) give up at
// Ctrl-C, when another part has failed, and when the muxer is closing.
static int muxerInterrupt(void* opaque)
{
    const Muxer* muxer = static_cast<const Muxer*>(opaque);
    return hostInterrupted() || muxer->stopped || muxer->connection.closing;
}

// A context for the target by --format or the name, not yet with its streams.
static int allocContext(Muxer* muxer, AVFormatContext** out)
{
    const char* formatName = muxer->formatName[0] ? muxer->formatName : nullptr;
    int status = avformat_alloc_output_context2(out, nullptr, formatName, muxer->path);
    if (status < 0 || !*out) return AVERROR_MUXER_NOT_FOUND;
    // Only a network target's waits are cut short: a file's, a pipe's and HLS's bytes are
    // written to the end, so that what is kept at an interrupt is whole.
    if (muxer->target == ENCODE_NETWORK) (*out)->interrupt_callback = AVIOInterruptCB{muxerInterrupt, muxer};
    // Live, every packet leaves as it is written, so the picture is not held in a buffer.
    if (muxer->live.on) (*out)->flags |= AVFMT_FLAG_FLUSH_PACKETS;
    return 0;
}

// The context's bytes: the target opened (HLS opens its own files).
static int openBytes(Muxer* muxer, AVFormatContext* format)
{
    if (format->oformat->flags & AVFMT_NOFILE) return 0;
    AVDictionary* options = nullptr;
    if (muxer->target == ENCODE_NETWORK) {
        // A server that stops taking the stream counts as gone after this long (microseconds).
        av_dict_set(&options, "rw_timeout", "5000000", 0);
        // Seven MPEG-TS packets a datagram, as receivers expect.
        if (strncmp(muxer->url, "udp:", 4) == 0) av_dict_set(&options, "pkt_size", "1316", 0);
    }
    int status = avio_open2(&format->pb, muxer->url, AVIO_FLAG_WRITE, &format->interrupt_callback, &options);
    av_dict_free(&options);
    return status;
}

// Standard output's copy (made by the output's plan), or a FIFO or a device opened here, to be
// written as pipe:FD. A FIFO is waited on until a reader opens it; Ctrl-C ends the wait
// (AVERROR_EXIT).
static int openDirect(Muxer* muxer, const EncodeSettings* settings)
{
    if (settings->url && strncmp(settings->url, "pipe:", 5) == 0) {
        muxer->directFd = atoi(settings->url + 5);
    } else {
        double start = secondsNow();
        bool told = false;
        int fd;
        while ((fd = open(muxer->path, O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == ENXIO) {
            if (hostInterrupted()) return AVERROR_EXIT;
            if (!told && secondsNow() - start > 0.5) {
                hostNote("waiting for a reader on FIFO '%s'...", muxer->path);
                told = true;
            }
            usleep(20000);
        }
        if (fd < 0) return AVERROR(errno);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        muxer->directFd = fd;
    }
    snprintf(muxer->url, sizeof muxer->url, "pipe:%d", muxer->directFd);
    return 0;
}

static void closeDirect(Muxer* muxer)
{
    if (muxer->directFd < 0) return;
    close(muxer->directFd);
    muxer->directFd = -1;
}

int muxerOpenTarget(Muxer* muxer, const EncodeSettings* settings)
{
    muxer->target = settings->target;
    muxer->live = settings->live;
    muxer->directFd = -1;
    snprintf(muxer->formatName, sizeof muxer->formatName, "%s", settings->format ? settings->format : "");
    if (settings->target == ENCODE_FILE) return muxerOpen(muxer, settings->path);
    snprintf(muxer->path, sizeof muxer->path, "%s", settings->path);
    snprintf(muxer->url, sizeof muxer->url, "%s", settings->url ? settings->url : settings->path);
    int status = allocContext(muxer, &muxer->format);
    if (status < 0) return status;
    if (settings->target == ENCODE_DIRECT) status = openDirect(muxer, settings);
    if (status == 0) status = openBytes(muxer, muxer->format);
    if (status < 0) return status;
    muxer->fileOpen = muxer->format->pb != nullptr;
    return 0;
}

// A network target connected again: a new context with the same streams and tags, its
// header written. *out is set only when it is.
static int connectAgain(Muxer* muxer, AVFormatContext** out)
{
    AVFormatContext* format = nullptr;
    int status = allocContext(muxer, &format);
    for (int i = 0; status == 0 && i < MUX_STREAMS; i++) {
        AVStream* made = avformat_new_stream(format, nullptr);
        status = made ? avcodec_parameters_copy(made->codecpar, muxer->streams[i].kept) : AVERROR(ENOMEM);
        if (made) made->time_base = muxer->streams[i].packetTime;
    }
    if (status == 0) status = av_dict_copy(&format->metadata, muxer->tags, 0);
    if (status == 0) status = openBytes(muxer, format);
    if (status == 0) status = writeHeaderOf(muxer, format);
    if (status < 0) {
        if (format && format->pb) avio_closep(&format->pb);
        avformat_free_context(format);
        return status;
    }
    *out = format;
    return 0;
}

// The reconnecting thread: waits 1 s, then twice as long after each failure up to the limit,
// until the target takes the stream again or the muxer closes.
static void reconnect(Muxer* muxer)
{
    MuxConnection* connection = &muxer->connection;
    double wait = 1;
    while (true) {
        {
            std::unique_lock<std::mutex> hold(connection->lock);
            auto span = std::chrono::duration<double>(wait);
            if (connection->wake.wait_for(hold, span, [&] { return connection->closing.load(); })) return;
        }
        if (muxer->stopped || hostInterrupted()) return;
        AVFormatContext* made = nullptr;
        if (connectAgain(muxer, &made) == 0) {
            std::lock_guard<std::mutex> one(muxer->writing);
            connection->made = made;
            return;
        }
        wait = std::min(wait * 2, muxer->live.reconnectLimit);
    }
}

static void stopReconnecting(Muxer* muxer)
{
    MuxConnection* connection = &muxer->connection;
    {
        std::lock_guard<std::mutex> hold(connection->lock);
        connection->closing = true;
        connection->wake.notify_all();
    }
    if (connection->reconnecting.joinable()) connection->reconnecting.join();
}

// Under `writing`: a write to the network target failed. True when the run goes on without it
// (the connection is made again on the muxer's thread, and the packets meanwhile dropped):
// said in one line. False when the failure ends the run: no reconnecting asked for, or the
// muxer stopping anyway. At Ctrl-C the connection is let go without a word.
static bool connectionLost(Muxer* muxer, int error)
{
    MuxConnection* connection = &muxer->connection;
    bool interrupted = hostInterrupted();
    if (muxer->stopped || connection->closing || (!interrupted && muxer->live.reconnectLimit <= 0)) return false;
    avio_closep(&muxer->format->pb);
    avformat_free_context(muxer->format);
    muxer->format = nullptr;
    muxer->fileOpen = false;
    connection->lost = true;
    connection->lostAt = secondsNow();
    if (interrupted) return true;
    char text[256];
    av_strerror(error, text, sizeof text);
    hostWarning("lost the connection to %s at %.1f s of the stream (%s); the run goes on, reconnecting", muxer->path,
                connection->lastWritten, text);
    if (connection->reconnecting.joinable()) connection->reconnecting.join();   // it ended when it connected
    try {
        connection->reconnecting = std::thread(reconnect, muxer);
    } catch (const std::exception&) {
        hostWarning("cannot start a thread to reconnect to %s; the run goes on without it", muxer->path);
    }
    return true;
}

// Under `writing`, for a network target: whether `packet` is written. While the connection is
// lost every packet is dropped (the stream keeps the wall clock's time, as a radio's would);
// once made again the new context is taken, and the stream resumes on the next video keyframe,
// the sound with it, which one line says with the seconds lost.
static bool connectedFor(Muxer* muxer, MuxStream which, const AVPacket* packet)
{
    MuxConnection* connection = &muxer->connection;
    if (connection->lost && connection->made) {
        muxer->format = connection->made;
        connection->made = nullptr;
        muxer->fileOpen = true;
        for (int i = 0; i < MUX_STREAMS; i++) muxer->streams[i].stream = muxer->format->streams[i];
        connection->lost = false;
        connection->awaitKeyframe = true;
    }
    if (connection->lost) return false;
    if (!connection->awaitKeyframe) return true;
    if (which != MUX_VIDEO || !(packet->flags & AV_PKT_FLAG_KEY)) return false;
    connection->awaitKeyframe = false;
    double at = double(packet->dts) * av_q2d(muxer->streams[which].packetTime);
    hostNote("reconnected to %s after %.1f s; %.1f s of the stream lost (%.1f s to %.1f s)", muxer->path,
             secondsNow() - connection->lostAt, at - connection->lastWritten, connection->lastWritten, at);
    return true;
}

// Every target but a regular file: the trailer (HLS's closing playlist, a fragmented MP4's
// index of fragments) and the bytes closed; nothing is renamed. A network target whose
// connection is lost at the end has nothing more to send.
static int finishDirect(Muxer* muxer)
{
    // Connected, the reconnecting thread has ended; lost, it is stopped, as nothing more comes.
    if (!muxer->format) {
        stopReconnecting(muxer);
        return 0;
    }
    int status = av_write_trailer(muxer->format);
    if (faultPoint("video.trailer")) status = AVERROR(ENOSPC);
    if (muxer->format->pb) {
        int closed = avio_closep(&muxer->format->pb);
        if (status >= 0) status = closed;
    }
    muxer->fileOpen = false;
    closeDirect(muxer);   // the reader sees the end now
    if (status < 0) return status;
    muxer->finished = true;
    return 0;
}

// The stream's next packet, under the lock; null while the segment it is in has not been
// handed yet, or when none is left. Segments wholly written are let go.
static AVPacket* nextOf(MuxedStream* stream)
{
    if (!stream->coming.empty()) return stream->coming.front();
    while (true) {
        auto segment = stream->ready.find(stream->segment);
        if (segment == stream->ready.end()) return nullptr;
        if (stream->written < segment->second.size()) return segment->second[stream->written];
        stream->ready.erase(segment);
        stream->segment++;
        stream->written = 0;
    }
}

// Under the lock: every packet of the stream written, and none to come.
static bool streamOver(const MuxedStream* stream)
{
    return stream->ended && stream->coming.empty() && (stream->segment == stream->segments || stream->segments < 0) &&
           stream->ready.empty();
}

// The next packet to write, under the lock: of the next video packet and the next sound packet,
// the one that decodes first (the video's at a tie); null while the one that would come next is
// not known yet (its segment not handed).
static AVPacket* nextToWrite(Muxer* muxer, MuxStream* which)
{
    MuxedStream* video = &muxer->streams[MUX_VIDEO];
    MuxedStream* sound = &muxer->streams[MUX_SOUND];
    AVPacket* videoPacket = nextOf(video);
    AVPacket* soundPacket = nextOf(sound);
    if (videoPacket && soundPacket)
        *which = av_compare_ts(videoPacket->dts, video->packetTime, soundPacket->dts, sound->packetTime) <= 0 ? MUX_VIDEO : MUX_SOUND;
    else if (videoPacket && streamOver(sound)) *which = MUX_VIDEO;
    else if (soundPacket && streamOver(video)) *which = MUX_SOUND;
    else return nullptr;
    return *which == MUX_VIDEO ? videoPacket : soundPacket;
}

static int writePacket(Muxer* muxer, MuxStream which, AVPacket* packet)
{
    const MuxedStream* stream = &muxer->streams[which];
    av_packet_rescale_ts(packet, stream->packetTime, stream->stream->time_base);
    packet->stream_index = stream->stream->index;
    // Live packets come in decoding order already: written at once, not held for interleaving.
    int status = muxer->live.on ? av_write_frame(muxer->format, packet) : av_interleaved_write_frame(muxer->format, packet);
    if (faultPoint(which == MUX_VIDEO ? "video.write" : "sound.write")) status = AVERROR(ENOSPC);
    return status < 0 ? status : 0;
}

int muxerWriteReady(Muxer* muxer)
{
    std::lock_guard<std::mutex> one(muxer->writing);
    if (muxer->writeFailure < 0) return muxer->writeFailure;
    while (!muxer->stopped) {
        MuxStream which = MUX_VIDEO;
        AVPacket* packet;
        {
            std::lock_guard<std::mutex> hold(muxer->lock);
            packet = nextToWrite(muxer, &which);
            if (!packet) return 0;
            MuxedStream* stream = &muxer->streams[which];
            if (!stream->coming.empty()) stream->coming.pop_front();
            else stream->ready[stream->segment][stream->written++] = nullptr;
        }
        if (muxer->target == ENCODE_NETWORK && !connectedFor(muxer, which, packet)) {
            av_packet_free(&packet);
            continue;
        }
        double at = double(packet->dts) * av_q2d(muxer->streams[which].packetTime);
        int status = writePacket(muxer, which, packet);
        av_packet_free(&packet);
        if (status < 0 && muxer->target == ENCODE_NETWORK && connectionLost(muxer, status)) continue;
        if (status >= 0) muxer->connection.lastWritten = at;
        if (status < 0) {
            // Failed while this thread still writes: no other thread writes after it, and one
            // that comes before the encoder has heard of it is given the same failure.
            muxer->writeFailure = status;
            return status;
        }
    }
    return AVERROR_EXIT;
}

int muxerAddSegment(Muxer* muxer, MuxStream stream, int64_t index, std::vector<AVPacket*>* packets)
{
    {
        std::lock_guard<std::mutex> hold(muxer->lock);
        MuxedStream* muxed = &muxer->streams[stream];
        if (muxer->live.on) {
            muxed->coming.insert(muxed->coming.end(), packets->begin(), packets->end());
            packets->clear();
        } else {
            muxed->ready[index].swap(*packets);
        }
    }
    return muxerWriteReady(muxer);
}

void muxerEndStream(Muxer* muxer, MuxStream stream, int64_t segments)
{
    std::lock_guard<std::mutex> hold(muxer->lock);
    muxer->streams[stream].ended = true;
    // Live, the packets were handed as they came, not by segment.
    muxer->streams[stream].segments = muxer->live.on ? -1 : segments;
}

int muxerFinish(Muxer* muxer, const char** what)
{
    int status = muxerWriteReady(muxer);
    if (status < 0) return status;
    for (const MuxedStream& stream : muxer->streams)
        if (!streamOver(&stream)) {
            *what = "packets were left behind";
            return AVERROR_BUG;
        }
    if (muxer->target != ENCODE_FILE) return finishDirect(muxer);
    // The trailer writes the index and moves it to the front; closing writes what is buffered.
    status = av_write_trailer(muxer->format);
    if (faultPoint("video.trailer")) status = AVERROR(ENOSPC);
    if (status < 0) return status;
    status = avio_closep(&muxer->format->pb);
    muxer->fileOpen = false;
    if (faultPoint("video.close")) status = AVERROR(ENOSPC);
    if (status < 0) return status;
    // Refused, the temporary stays where it is until the encoder goes, which removes it; the
    // file of that name is left as it was (so a failure asked for does not rename at all).
    int renamed = faultPoint("video.rename") ? ENOSPC : rename(muxer->temp, muxer->path) == 0 ? 0 : errno;
    if (renamed != 0) return AVERROR(renamed);
    muxer->finished = true;
    return 0;
}

// The file's chapters made `chapters`' songs, those beyond them freed.
static int setChapters(AVFormatContext* format, const SongChapters* chapters)
{
    unsigned count = unsigned(chapters->songs.size());
    while (format->nb_chapters > count) {
        AVChapter* extra = format->chapters[--format->nb_chapters];
        av_dict_free(&extra->metadata);
        av_freep(&extra);
    }
    for (unsigned i = 0; i < count; i++) {
        if (i == format->nb_chapters) {
            AVChapter* made = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
            AVChapter** grown = made ? static_cast<AVChapter**>(av_realloc_array(format->chapters, i + 1, sizeof *grown)) : nullptr;
            if (!grown) {
                av_free(made);
                return AVERROR(ENOMEM);
            }
            format->chapters = grown;
            format->chapters[format->nb_chapters++] = made;
        }
        AVChapter* chapter = format->chapters[i];
        const SongChapter* song = &chapters->songs[i];
        chapter->id = int64_t(i) + 1;
        chapter->time_base = AVRational{1, chapters->rate};
        chapter->start = song->start > 0 ? song->start : 0;
        chapter->end = song->end > chapter->start ? song->end : chapter->start;
        if (av_dict_set(&chapter->metadata, "title", song->title, 0) < 0) return AVERROR(ENOMEM);
    }
    return 0;
}

int muxerAddChapters(Muxer* muxer, const SongChapters* chapters)
{
    // MKV writes its chapters with the trailer when the header had none, so there they carry
    // the songs' true times; MP4 and MOV write their chapter track with the header, from the
    // times the songs' headers give, and their chapter list (chpl) with the trailer.
    if (!chapters || chapters->songs.empty() || !isMp4Family(muxer->format)) return 0;
    return setChapters(muxer->format, chapters);
}

int muxerSettleChapters(Muxer* muxer, const SongChapters* chapters)
{
    if (!chapters) return 0;
    // The chapter track MP4's header made needs at least one chapter to name.
    if (chapters->songs.empty() && muxer->format->nb_chapters > 0) return 0;
    return setChapters(muxer->format, chapters);
}

void muxerFinalName(Muxer* muxer, const char* path)
{
    snprintf(muxer->path, sizeof muxer->path, "%s", path);
}

void muxerStop(Muxer* muxer)
{
    muxer->stopped = true;
}

void muxerClose(Muxer* muxer)
{
    stopReconnecting(muxer);
    if (muxer->format && muxer->fileOpen) avio_closep(&muxer->format->pb);
    if (!muxer->finished && muxer->temp[0]) unlink(muxer->temp);
    closeDirect(muxer);
    for (MuxedStream& stream : muxer->streams) {
        for (auto& segment : stream.ready)
            for (AVPacket*& packet : segment.second) av_packet_free(&packet);
        for (AVPacket*& packet : stream.coming) av_packet_free(&packet);
        stream.coming.clear();
        avcodec_parameters_free(&stream.kept);
    }
    if (muxer->connection.made) avformat_free_context(muxer->connection.made);
    muxer->connection.made = nullptr;
    av_dict_free(&muxer->tags);
    if (muxer->format) avformat_free_context(muxer->format);
    muxer->format = nullptr;
}
