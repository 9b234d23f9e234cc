// A batch render's plan: the songs named on the command line (songs, folders of songs, M3U
// playlists) and each song's output name from a template such as "videos/{stem}.mp4".
#pragma once

#include <string>
#include <vector>

#include "name_template.h"
#include "song_tags.h"

struct Options;

// What a folder's audio files end in (".flac"), which the shells' completion offers as songs too.
extern const char* const audioExtensions[];
extern const int audioExtensionCount;

struct BatchSong {
    std::string path;          // as the song's render is given it
    std::string problem;       // why it cannot be rendered (a playlist's missing entry); "" if none
    SongTags tags;             // as the template's names read them; empty when the song has none
    double seconds;            // the song's length, < 0 when unknown
    std::string output;        // the filled-in template
};

// True when a render is a batch: more than one song, a folder or a playlist, or an output
// name with {names} in it. A single song to a plain name is the ordinary render.
bool batchWanted(const Options* options);

// The songs `arguments` name, in order: a song as given, a folder's audio files (not its
// subfolders, no hidden files) sorted by name with numbers compared by value, a playlist's
// entries (.m3u, .m3u8: comments and #EXT lines skipped, relative paths taken from the
// playlist's folder; a missing entry is a song with its problem). HOST_BAD_INPUT (one line on
// stderr) when a folder or playlist cannot be read or holds no song.
int batchListSongs(const std::vector<const char*>& arguments, std::vector<BatchSong>* songs);

// HOST_USAGE (one line on stderr) unless `pattern` is a template of the fields name_template.h
// knows.
int outputTemplateCheck(const char* pattern);

// `pattern` filled in for song `number` (from 1) of `count`: the file's own name, final. Every
// value is made a safe file name first (fileNameSafe), so a value never adds a folder or leaves
// the template's own, and is taken as it stands: braces in a value are braces.
std::string outputTemplateFill(const char* pattern, const BatchSong* song, int number, int count);

// `value` as one file name that works on every common file system: '/', '\', the characters
// Windows refuses (: * ? " < > |), '%' (a PNG sequence's number) and control characters become
// '_'; leading dots (".", "..", hidden files) and trailing dots and spaces too; at most 120
// bytes, cut on a UTF-8 character's boundary; never empty.
std::string fileNameSafe(const std::string& value);
