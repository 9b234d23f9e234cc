// The song's tags and the templates that show them.
#include "song_tags.h"

#include <cstdio>
#include <cstring>
#include <string>

void songTagsCopy(char* field, int size, const char* value)
{
    if (size <= 0) return;
    int length = int(strnlen(value, size_t(size)));
    if (length >= size) {
        length = size - 1;
        // Back over continuation bytes (10xxxxxx) to the lead byte of the character cut, and
        // drop it too.
        int lead = length;
        while (lead > 0 && ((unsigned char)value[lead] & 0xC0) == 0x80) lead--;
        length = lead;
    }
    memcpy(field, value, size_t(length));
    field[length] = '\0';
}

std::string fileStem(const char* path)
{
    const char* slash = strrchr(path, '/');
#ifdef _WIN32
    const char* backslash = strrchr(path, '\\');
    if (backslash && (!slash || backslash > slash)) slash = backslash;
#endif
    const char* base = slash ? slash + 1 : path;
    const char* dot = strrchr(base, '.');
    int length = dot && dot != base ? int(dot - base) : int(strlen(base));
    return std::string(base, size_t(length));
}

void songTagsSetStem(SongTags* tags, const char* path)
{
    songTagsCopy(tags->stem, sizeof tags->stem, fileStem(path).c_str());
}

static const char* fieldValue(const SongTags* tags, const std::string& name)
{
    if (name == "title") return tags->title[0] ? tags->title : tags->stem;
    if (name == "artist") return tags->artist;
    if (name == "album") return tags->album;
    if (name == "date") return tags->date;
    if (name == "stem") return tags->stem;
    return nullptr;
}

bool songTagsExpand(const SongTags* tags, const char* pattern, char* out, int size)
{
    std::string text;
    for (const char* p = pattern; *p; p++) {
        if ((p[0] == '{' && p[1] == '{') || (p[0] == '}' && p[1] == '}')) {
            text += *p++;
            continue;
        }
        if (*p == '}') {
            snprintf(out, size, "'%s' has a '}' without its '{' (write }} for a brace)", pattern);
            return false;
        }
        if (*p != '{') {
            text += *p;
            continue;
        }
        const char* close = strchr(p, '}');
        if (!close) {
            snprintf(out, size, "'%s' leaves a '{' open (write {{ for a brace)", pattern);
            return false;
        }
        std::string name(p + 1, size_t(close - p - 1));
        const char* value = fieldValue(tags, name);
        if (!value) {
            snprintf(out, size, "'%s' names {%s}; the fields are {title}, {artist}, {album}, {date} and {stem}", pattern,
                     name.c_str());
            return false;
        }
        text += value;
        p = close;
    }
    snprintf(out, size, "%s", text.c_str());
    return true;
}
