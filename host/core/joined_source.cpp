// One song after another as one source, for a video of a whole album.
#include "joined_source.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "host_status.h"
#include "rates.h"
#include "song_source.h"

struct JoinedSongs {
    std::vector<std::string> paths;
    bool loop;
    SongChapters* chapters;   // null: none wanted
    size_t current;           // the song being read, or the next to open
    bool firstTime;           // the first time through the list: the chapters are its
    AudioSource song;
    bool songOpen;
    int channelCount;
    int64_t position;         // samples handed out so far
    std::vector<float> narrow;   // a mono song's block, before it is heard on both sides
};

// The value every song has for a tag, or "" where they differ.
static void keepWhereAgreed(char* joined, int size, const char* song, bool first)
{
    if (first) songTagsCopy(joined, size, song);
    else if (strcmp(joined, song) != 0) joined[0] = 0;
}

static int openSong(JoinedSongs* joined)
{
    // A song in a file ends by itself, so it is read ahead as a single song is.
    int status = songSourceOpen(&joined->song, joined->paths[joined->current].c_str(), nullptr, true);
    if (status != HOST_OK) return status;
    joined->songOpen = true;
    if (joined->song.rate != WORK_RATE) {
        hostError("song '%s' is read at %d Hz, not the %d Hz of the others; it cannot be joined to them",
                  joined->paths[joined->current].c_str(), joined->song.rate, WORK_RATE);
        return HOST_BAD_INPUT;
    }
    if (joined->chapters && joined->firstTime) joined->chapters->songs[joined->current].start = joined->position;
    return HOST_OK;
}

static void closeSong(JoinedSongs* joined)
{
    if (!joined->songOpen) return;
    audioSourceClose(&joined->song);
    joined->songOpen = false;
}

// The current song's next block, widened to the join's channels.
static int readSong(JoinedSongs* joined, float* out, int maxFrames, int* got)
{
    AudioSource* song = &joined->song;
    if (song->channelCount == joined->channelCount) return song->read(song, out, maxFrames, got);
    joined->narrow.resize(size_t(maxFrames));
    int status = song->read(song, joined->narrow.data(), maxFrames, got);
    for (int i = *got - 1; i >= 0; i--) out[2 * i] = out[2 * i + 1] = joined->narrow[size_t(i)];
    return status;
}

static int joinedRead(AudioSource* source, float* out, int maxFrames, int* got)
{
    JoinedSongs* joined = static_cast<JoinedSongs*>(source->state);
    *got = 0;
    while (true) {
        if (!joined->songOpen) {
            if (joined->current == joined->paths.size()) {
                if (!joined->loop) return HOST_OK;   // the last song has ended
                joined->current = 0;
                joined->firstTime = false;
            }
            int status = openSong(joined);
            if (status != HOST_OK) return status;
        }
        int status = readSong(joined, out, maxFrames, got);
        if (status != HOST_OK) return status;
        if (*got > 0) {
            joined->position += *got;
            return HOST_OK;
        }
        if (joined->chapters && joined->firstTime) joined->chapters->songs[joined->current].end = joined->position;
        closeSong(joined);
        joined->current++;
    }
}

static void joinedClose(AudioSource* source)
{
    JoinedSongs* joined = static_cast<JoinedSongs*>(source->state);
    if (!joined) return;
    closeSong(joined);
    delete joined;
    source->state = nullptr;
}

// Every song opened once before the run: its channels, tags and length, and that it can be read.
static int lookAtSongs(AudioSource* source, JoinedSongs* joined)
{
    source->lengthEstimate = 0;
    for (size_t i = 0; i < joined->paths.size(); i++) {
        AudioSource song;
        int status = songSourceOpen(&song, joined->paths[i].c_str(), nullptr, false);
        if (status != HOST_OK) return status;
        bool first = i == 0;
        if (song.channelCount > joined->channelCount) joined->channelCount = song.channelCount;
        keepWhereAgreed(source->tags.artist, sizeof source->tags.artist, song.tags.artist, first);
        keepWhereAgreed(source->tags.album, sizeof source->tags.album, song.tags.album, first);
        keepWhereAgreed(source->tags.date, sizeof source->tags.date, song.tags.date, first);
        if (joined->chapters) {
            SongChapter chapter{};
            songTagsCopy(chapter.title, sizeof chapter.title, song.tags.title[0] ? song.tags.title : song.tags.stem);
            chapter.start = chapter.end = -1;
            chapter.expectedStart = source->lengthEstimate;
            chapter.expectedEnd = song.lengthEstimate > 0 && source->lengthEstimate >= 0 ? source->lengthEstimate + song.lengthEstimate : -1;
            joined->chapters->songs.push_back(chapter);
        }
        if (song.lengthEstimate > 0 && source->lengthEstimate >= 0) {
            source->lengthEstimate += song.lengthEstimate;
            source->lengthSlack += song.lengthSlack;
        } else {
            source->lengthEstimate = -1;   // one song of unknown length: the whole is unknown
        }
        audioSourceClose(&song);
    }
    if (joined->loop) source->lengthEstimate = -1;
    songTagsCopy(source->tags.title, sizeof source->tags.title, source->tags.album);
    songTagsSetStem(&source->tags, joined->paths[0].c_str());
    return HOST_OK;
}

int joinedSourceOpen(AudioSource* source, const std::vector<std::string>& songs, bool loop, SongChapters* chapters)
{
    *source = AudioSource{};
    JoinedSongs* joined = new (std::nothrow) JoinedSongs{};
    if (!joined) {
        hostError("out of memory for joining the songs; close other programs and try again");
        return HOST_NO_MEMORY;
    }
    joined->paths = songs;
    joined->loop = loop;
    joined->chapters = chapters;
    joined->firstTime = true;
    if (chapters) {
        chapters->rate = WORK_RATE;
        chapters->songs.clear();
    }
    source->state = joined;
    source->read = joinedRead;
    source->close = joinedClose;
    source->rate = WORK_RATE;
    snprintf(source->name, sizeof source->name, "%d songs joined", int(songs.size()));
    int status = songs.empty() ? HOST_USAGE : lookAtSongs(source, joined);
    source->channelCount = joined->channelCount;
    if (status == HOST_OK) status = openSong(joined);
    if (status != HOST_OK) {
        audioSourceClose(source);
        *source = AudioSource{};
        if (chapters) chapters->songs.clear();
        return status;
    }
    return HOST_OK;
}

void songChaptersSettle(const SongChapters* joined, int64_t first, int64_t end, bool expected, SongChapters* video)
{
    video->rate = joined->rate;
    video->songs.clear();
    for (const SongChapter& song : joined->songs) {
        SongChapter chapter = song;
        int64_t start = expected ? song.expectedStart : song.start;
        int64_t stop = expected ? song.expectedEnd : song.end;
        if (start < 0) continue;   // never reached, or of unknown place
        if (stop < 0 || (end >= 0 && stop > end)) stop = end;
        if (stop < 0) continue;
        chapter.start = (start > first ? start : first) - first;
        chapter.end = stop - first;
        if (chapter.end > chapter.start) video->songs.push_back(chapter);
    }
}
