// The video's file through libavformat: the tracks' packets merged by decoding time, the index
// moved to the front, the temporary renamed into place.
#include "muxer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "fault_point.h"

int muxerOpen(Muxer* muxer, const char* path)
{
    snprintf(muxer->path, sizeof muxer->path, "%s", path);
    snprintf(muxer->temp, sizeof muxer->temp, "%s.part%d", path, int(getpid()));
    // The format follows the final name; the bytes go to the temporary file.
    int status = avformat_alloc_output_context2(&muxer->format, nullptr, nullptr, path);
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

int muxerWriteHeader(Muxer* muxer, const SongTags* tags)
{
    writeTags(muxer, tags);
    // MP4 and MOV with the index first ("fast start"), so a player or an upload page can begin
    // before the whole file has arrived.
    AVDictionary* options = nullptr;
    if (isMp4Family(muxer->format)) av_dict_set(&options, "movflags", "+faststart", 0);
    int status = avformat_write_header(muxer->format, &options);
    if (faultPoint("video.header")) status = AVERROR(ENOSPC);
    av_dict_free(&options);
    return status < 0 ? status : 0;
}

// The stream's next packet, under the lock; null while the segment it is in has not been
// handed yet, or when none is left. Segments wholly written are let go.
static AVPacket* nextOf(MuxedStream* stream)
{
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
    return stream->ended && stream->segment == stream->segments && stream->ready.empty();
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
    int status = av_interleaved_write_frame(muxer->format, packet);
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
            stream->ready[stream->segment][stream->written++] = nullptr;
        }
        int status = writePacket(muxer, which, packet);
        av_packet_free(&packet);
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
        muxer->streams[stream].ready[index].swap(*packets);
    }
    return muxerWriteReady(muxer);
}

void muxerEndStream(Muxer* muxer, MuxStream stream, int64_t segments)
{
    std::lock_guard<std::mutex> hold(muxer->lock);
    muxer->streams[stream].ended = true;
    muxer->streams[stream].segments = segments;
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
    if (muxer->format && muxer->fileOpen) avio_closep(&muxer->format->pb);
    if (!muxer->finished) unlink(muxer->temp);
    for (MuxedStream& stream : muxer->streams)
        for (auto& segment : stream.ready)
            for (AVPacket*& packet : segment.second) av_packet_free(&packet);
    if (muxer->format) avformat_free_context(muxer->format);
    muxer->format = nullptr;
}
