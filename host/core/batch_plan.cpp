// The songs of a batch (songs, folders, playlists) and the output name template.
#include "batch_plan.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <strings.h>
#include <sys/stat.h>

#include "host_status.h"
#include "options.h"

// What a folder's audio files end in: the formats FFmpeg decodes that people keep music in.
const char* const audioExtensions[] = {".wav", ".flac", ".ogg", ".oga", ".opus", ".mp3", ".m4a", ".aac",
                                       ".wma", ".aif", ".aiff", ".ape", ".wv", ".mka", ".mpc", ".caf"};
// Worked out from the array, so a new extension needs only its entry in the list above.
const int audioExtensionCount = int(sizeof audioExtensions / sizeof audioExtensions[0]);

static bool endsWithCase(const std::string& text, const char* suffix)
{
    size_t length = strlen(suffix);
    // The length test must come first: with a text shorter than the suffix the subtraction would
    // wrap and point outside the string.
    return text.size() >= length && strcasecmp(text.c_str() + text.size() - length, suffix) == 0;
}

static bool isPlaylist(const std::string& path)
{
    return endsWithCase(path, ".m3u") || endsWithCase(path, ".m3u8");
}

// stat follows symbolic links, so a link to a folder counts as one. A path that cannot be examined
// is simply not a folder, and the caller goes on to treat it as something else.
static bool isFolder(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

static bool isAudioFile(const std::string& folder, const char* name)
{
    // Skips hidden files, and with them the "." and ".." entries.
    if (name[0] == '.') return false;
    bool known = false;
    for (const char* extension : audioExtensions) known = known || endsWithCase(name, extension);
    struct stat info;
    // The name is tested first, so stat runs only for known extensions. A subfolder called
    // "live.flac" fails the regular file test.
    return known && stat((folder + "/" + name).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool batchWanted(const Options* options)
{
    if (options->command != COMMAND_RENDER) return false;
    // These tests need no disk access, so they come before the loop that examines each path. The
    // output may be null and is checked before its fields are looked for.
    if (options->songs.size() > 1 || options->shardCount > 0 || (options->output && nameTemplateHasFields(options->output))) return true;
    for (const char* song : options->songs)
        if (isPlaylist(song) || isFolder(song)) return true;
    return false;
}

// Names in the order people number them: "track 2" before "track 10".
static bool namedBefore(const std::string& a, const std::string& b)
{
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        // Two runs of digits are compared as whole numbers, without converting them, so a run of
        // any length cannot overflow.
        if (isdigit((unsigned char)a[i]) && isdigit((unsigned char)b[j])) {
            size_t ia = i, jb = j;
            while (ia < a.size() && a[ia] == '0') ia++;
            while (jb < b.size() && b[jb] == '0') jb++;
            size_t ea = ia, eb = jb;
            while (ea < a.size() && isdigit((unsigned char)a[ea])) ea++;
            while (eb < b.size() && isdigit((unsigned char)b[eb])) eb++;
            // With leading zeros skipped, the longer run is the larger number: "2" against "10" is
            // 1 digit against 2, so "2" comes first. Runs of equal length compare digit by digit.
            if (ea - ia != eb - jb) return ea - ia < eb - jb;
            int order = a.compare(ia, ea - ia, b, jb, eb - jb);
            if (order != 0) return order < 0;
            i = ea;
            j = eb;
        } else {
            if (a[i] != b[j]) return (unsigned char)a[i] < (unsigned char)b[j];
            i++;
            j++;
        }
    }
    // At least one name is used up here, so the one with nothing left, a prefix of the other as
    // numbered, sorts first.
    if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
    return a < b;   // equal as numbered ("01", "1"): by their bytes, so the order is total
}

// Appends the folder's own audio files in numbered order, without descending into subfolders. A
// folder with none is an error, not an empty success.
static int listFolder(const std::string& folder, std::vector<BatchSong>* songs)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        hostError("cannot read the folder '%s': %s", folder.c_str(), strerror(errno));
        return HOST_BAD_INPUT;
    }
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir))
        if (isAudioFile(folder, entry->d_name)) names.push_back(entry->d_name);
    closedir(dir);
    if (names.empty()) {
        hostError("the folder '%s' holds no audio files (such as .flac, .mp3, .ogg, .wav)", folder.c_str());
        return HOST_BAD_INPUT;
    }
    // readdir promises no order, so the names are sorted before they join the batch.
    std::sort(names.begin(), names.end(), namedBefore);
    std::string prefix = folder.back() == '/' ? folder : folder + "/";
    for (const std::string& name : names) songs->push_back(BatchSong{prefix + name, "", SongTags{}, -1, ""});
    return HOST_OK;
}

static int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A file:// address as a path: its host part dropped, its %XX escapes decoded.
static std::string pathOfFileAddress(const std::string& address)
{
    size_t start = address.find('/', strlen("file://"));
    std::string path;
    for (size_t i = start == std::string::npos ? address.size() : start; i < address.size(); i++) {
        // A percent sign without two hex digits after it is kept as it stands.
        if (address[i] == '%' && i + 2 < address.size() && hexValue(address[i + 1]) >= 0 && hexValue(address[i + 2]) >= 0) {
            path += char(hexValue(address[i + 1]) * 16 + hexValue(address[i + 2]));
            i += 2;
        } else {
            path += address[i];
        }
    }
    return path;
}

// A bad entry is not an error here: the reason goes into the song's problem, with the line it came
// from, and the rest of the playlist is still listed.
static BatchSong playlistEntry(const std::string& entry, const std::string& playlist, const std::string& folder, int line)
{
    BatchSong song{entry, "", SongTags{}, -1, ""};
    if (strncasecmp(entry.c_str(), "file://", 7) == 0) song.path = pathOfFileAddress(entry);
    else if (entry.find("://") != std::string::npos) {
        song.problem = "a stream's address, not a file (line " + std::to_string(line) + " of " + playlist + ")";
        return song;
    }
    // Relative entries are taken from the playlist's folder, not the working directory: "a.mp3" in
    // "sets/x.m3u" becomes "sets/a.mp3".
    if (song.path[0] != '/') song.path = folder + song.path;
    std::string where = " (line " + std::to_string(line) + " of " + playlist + ")";
    struct stat info;
    if (stat(song.path.c_str(), &info) != 0) song.problem = "no such file" + where;
    // A playlist names songs: what it names is rendered as a song, never listed in turn, so
    // one playlist cannot grow a batch without end (nor loop through itself).
    else if (S_ISDIR(info.st_mode)) song.problem = "a folder; a playlist's folders are not followed, name its songs" + where;
    else if (isPlaylist(song.path)) song.problem = "a playlist; playlists within a playlist are not followed" + where;
    return song;
}

static int listPlaylist(const std::string& playlist, std::vector<BatchSong>* songs)
{
    std::ifstream file(playlist, std::ios::binary);
    if (!file) {
        hostError("cannot read the playlist '%s': %s", playlist.c_str(), strerror(errno));
        return HOST_BAD_INPUT;
    }
    size_t slash = playlist.rfind('/');
    // Keeps the trailing slash, so an entry can be appended directly. A playlist named without a
    // folder leaves this empty.
    std::string folder = slash == std::string::npos ? "" : playlist.substr(0, slash + 1);
    size_t before = songs->size();
    std::string line;
    for (int number = 1; std::getline(file, line); number++) {
        // A UTF-8 byte order mark would otherwise hide a "#" on the first line or become part of a
        // song's path.
        if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        // The carriage return is trimmed too, since getline leaves it on lines ending in CR LF.
        size_t first = line.find_first_not_of(" \t\r");
        size_t last = line.find_last_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') continue;
        songs->push_back(playlistEntry(line.substr(first, last - first + 1), playlist, folder, number));
    }
    // Compared with the earlier count because the list may already hold other arguments' songs.
    // Entries with a problem count as named.
    if (songs->size() == before) {
        hostError("the playlist '%s' names no songs", playlist.c_str());
        return HOST_BAD_INPUT;
    }
    return HOST_OK;
}

// Keeps the arguments' order and any duplicates. The first folder or playlist that fails stops the
// listing, leaving the songs gathered so far in the list.
int batchListSongs(const std::vector<const char*>& arguments, std::vector<BatchSong>* songs)
{
    songs->clear();
    for (const char* argument : arguments) {
        int status = HOST_OK;
        // Folders are tested first, so a folder named "mix.m3u" is listed as a folder.
        if (isFolder(argument)) status = listFolder(argument, songs);
        else if (isPlaylist(argument)) status = listPlaylist(argument, songs);
        else songs->push_back(BatchSong{argument, "", SongTags{}, -1, ""});
        if (status != HOST_OK) return status;
    }
    return HOST_OK;
}

int outputTemplateCheck(const char* pattern)
{
    std::string problem;
    if (nameTemplateCheck(pattern, &problem)) return HOST_OK;
    hostError("the output template '%s' %s", pattern, problem.c_str());
    return HOST_USAGE;
}

std::string outputTemplateFill(const char* pattern, const BatchSong* song, int number, int count)
{
    // {stem} is the file's as the batch names it, whatever its tags held.
    SongTags tags = song->tags;
    // Set on a copy, so the song's own tags stay unchanged.
    songTagsSetStem(&tags, song->path.c_str());
    TemplateSong filled{&tags, number, count};
    return nameTemplateFill(pattern, &filled, fileNameSafe);
}

// Counted in bytes, not characters.
#define FILE_NAME_VALUE_MAX 120

std::string fileNameSafe(const std::string& value)
{
    std::string out;
    for (char c : value) {
        unsigned char byte = (unsigned char)c;
        // The control test comes before strchr, which would also match a zero byte as the end of
        // its list.
        out += byte < 0x20 || byte == 0x7f || strchr("/\\:*?\"<>|%", c) ? '_' : c;
    }
    size_t first = out.find_first_not_of(" \t");
    out.erase(0, first == std::string::npos ? out.size() : first);
    // Runs after the leading blanks are gone, so " .x" cannot keep its dot, and before the
    // trailing trim, so ".." becomes "__".
    for (size_t i = 0; i < out.size() && out[i] == '.'; i++) out[i] = '_';
    if (out.size() > FILE_NAME_VALUE_MAX) {
        // Backs up to the start of a UTF-8 character rather than splitting it: 119 ASCII letters
        // and a two-byte character are cut to 119 bytes. The trim below follows, as the cut may
        // expose a dot or space.
        size_t cut = FILE_NAME_VALUE_MAX;
        while (cut > 0 && ((unsigned char)out[cut] & 0xC0) == 0x80) cut--;
        out.resize(cut);
    }
    while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
    // A value with nothing left still yields a usable name.
    return out.empty() ? "_" : out;
}
