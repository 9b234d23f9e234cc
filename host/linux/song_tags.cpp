// Song tags through libavformat: the container's tags, or the audio stream's (Ogg and Opus
// keep their comments on the stream).
#include "song_tags.h"

extern "C" {
#include <libavformat/avformat.h>
}

// Reads a song's tags and length from its container in one pass. songTagsRead sets empty defaults,
// opens the file, finds the first audio stream and asks tagOf for each tag, with that stream as
// the fallback.
static std::string tagOf(const AVFormatContext* format, const AVStream* stream, const char* key)
{
    const AVDictionaryEntry* entry = av_dict_get(format->metadata, key, nullptr, 0);
    if (!entry && stream) entry = av_dict_get(stream->metadata, key, nullptr, 0);
    // The std::string owns its copy, so it outlives the container's dictionary.
    return entry && entry->value ? entry->value : "";
}

void songTagsRead(const char* path, SongTags* tags)
{
    *tags = SongTags{"", "", "", "", -1};
    av_log_set_level(AV_LOG_QUIET);
    AVFormatContext* format = nullptr;
    // A failed open leaves `format` null, so there is nothing to close.
    if (avformat_open_input(&format, path, nullptr, nullptr) < 0) return;
    const AVStream* audio = nullptr;
    for (unsigned i = 0; i < format->nb_streams && !audio; i++)
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) audio = format->streams[i];
    tags->title = tagOf(format, audio, "title");
    tags->artist = tagOf(format, audio, "artist");
    tags->album = tagOf(format, audio, "album");
    tags->date = tagOf(format, audio, "date");
    // A stream's duration counts in its own time base: 441000 at 1/44100 is 10 seconds.
    if (format->duration > 0) tags->seconds = double(format->duration) / AV_TIME_BASE;
    else if (audio && audio->duration > 0) tags->seconds = double(audio->duration) * av_q2d(audio->time_base);
    avformat_close_input(&format);
}
