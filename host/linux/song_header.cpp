// A song's container header through libavformat: its tags and its length.
#include "song_header.h"

#include <cstdio>
#include <sys/stat.h>

extern "C" {
#include <libavformat/avformat.h>
}

void songTagsFromFormat(SongTags* tags, const AVFormatContext* format, const AVStream* stream)
{
    struct Field { const char* key; char* value; size_t size; } fields[] = {
        {"title", tags->title, sizeof tags->title},
        {"artist", tags->artist, sizeof tags->artist},
        {"album", tags->album, sizeof tags->album},
        {"date", tags->date, sizeof tags->date},
    };
    for (const Field& field : fields) {
        const AVDictionaryEntry* entry = av_dict_get(format->metadata, field.key, nullptr, 0);
        if ((!entry || !entry->value[0]) && stream) entry = av_dict_get(stream->metadata, field.key, nullptr, 0);
        if (entry) songTagsCopy(field.value, int(field.size), entry->value);
    }
}

void songHeaderRead(const char* path, SongTags* tags, double* seconds)
{
    *tags = SongTags{};
    *seconds = -1;
    // Only a file's header can be read ahead of its render: a FIFO would keep this open waiting
    // for its writer, a device or a stream give bytes for ever. Their names come without tags.
    struct stat info;
    if (stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return;
    av_log_set_level(AV_LOG_QUIET);
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path, nullptr, nullptr) < 0) return;
    const AVStream* audio = nullptr;
    for (unsigned i = 0; i < format->nb_streams && !audio; i++)
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) audio = format->streams[i];
    songTagsFromFormat(tags, format, audio);
    if (format->duration > 0) *seconds = double(format->duration) / AV_TIME_BASE;
    else if (audio && audio->duration > 0) *seconds = double(audio->duration) * av_q2d(audio->time_base);
    avformat_close_input(&format);
}
