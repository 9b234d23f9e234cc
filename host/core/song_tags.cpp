// The song's tags: their fields, and the stem that stands in for a missing title.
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
