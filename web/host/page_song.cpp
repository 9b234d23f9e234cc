// The song a listener gave the page, as the run's source. A song of a few minutes the browser's
// decoder read whole (decodeAudioData, at the working rate) into an AudioBuffer that stays on
// the page's side; a longer one the page streams, its samples taken as the browser plays it and
// queued on the page's side until the run reads them. Either way this source copies them out a
// block at a time, as the native player's decoder hands out its samples. Raw PCM is not offered.
#include <cstdio>
#include <emscripten.h>

#include "audio_source.h"
#include "host_status.h"
#include "page_song.h"
#include "rates.h"

// The page's song as the JavaScript side keeps it: Module.pageSong = {buffer, name, cutShort}
// for a decoded song, {stream, name, cutShort} for a streamed one (see page.js), or null.
EM_JS(int, pageSongChannels, (void), {
    var song = Module["pageSong"];
    if (song && song.stream) return song.stream.channels;
    if (!song || !song.buffer || song.buffer.length === 0) return 0;
    return song.buffer.numberOfChannels >= 2 ? 2 : 1;
});

// Sample frames a channel: the decoded length, or for a stream its header's estimate (-1 when
// it gives none).
EM_JS(double, pageSongLength, (void), {
    var song = Module["pageSong"];
    return song.stream ? song.stream.lengthEstimate : song.buffer.length;
});

EM_JS(int, pageSongCutShort, (void), { return Module["pageSong"].cutShort ? 1 : 0; });

// Copies up to `maxFrames` interleaved sample frames from `position`; returns how many. A song
// with more than two channels keeps its first two as they are (no downmix), as natively.
EM_JS(int, pageSongRead, (float* out, double position, int maxFrames, int channels), {
    var song = Module["pageSong"];
    if (song.stream) return song.stream.read(HEAPF32, out >> 2, maxFrames);
    var buffer = song.buffer;
    var count = Math.max(0, Math.min(maxFrames, buffer.length - position));
    for (var channel = 0; channel < channels; channel++) {
        var samples = buffer.getChannelData(channel).subarray(position, position + count);
        var base = (out >> 2) + channel;
        for (var i = 0; i < count; i++) HEAPF32[base + i * channels] = samples[i];
    }
    return count;
});

struct PageSong {
    int64_t position;
};

static int pageSongSourceRead(AudioSource* source, float* out, int maxFrames, int* got)
{
    PageSong* song = static_cast<PageSong*>(source->state);
    *got = pageSongRead(out, double(song->position), maxFrames, source->channelCount);
    song->position += *got;
    return HOST_OK;
}

static void pageSongSourceClose(AudioSource* source)
{
    delete static_cast<PageSong*>(source->state);
}

// `path` is only the song's name here: the page holds one song at a time. Named as the native
// decoder names a file, in quotes, so the core's lines about it read the same.
int pageSongOpen(AudioSource* source, const char* path)
{
    *source = AudioSource{};
    int channels = pageSongChannels();
    if (channels == 0) {
        hostError("song '%s' has not been decoded by the page; drop a song or pick a file first", path);
        return HOST_BAD_INPUT;
    }
    source->channelCount = channels;
    source->rate = WORK_RATE;
    source->lengthEstimate = int64_t(pageSongLength());
    source->cutShort = pageSongCutShort() != 0;
    snprintf(source->name, sizeof source->name, "'%s'", path);
    source->state = new PageSong{};
    source->read = pageSongSourceRead;
    source->close = pageSongSourceClose;
    return HOST_OK;
}
