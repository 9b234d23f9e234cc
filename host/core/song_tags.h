// What a song says about itself (its container's tags), carried into a video's metadata and
// into the text a video may show over its picture.
#pragma once

#include <string>

struct SongTags {
    char title[256];          // "" when the song has no such tag
    char artist[256];
    char album[256];
    char date[64];
    char stem[256];           // the file's name without folder and extension; "" for no file
};

// `value` into a tag's field of `size` bytes: cut, when it is longer, at a UTF-8 character's
// boundary, so the field never ends in part of a character.
void songTagsCopy(char* field, int size, const char* value);

// The file name's stem of `path` ("music/Song One.flac" gives "Song One"; a name that starts
// with its only dot, ".hidden", is its own stem), for {stem} in a video's text and in a batch's
// output names.
std::string fileStem(const char* path);
// fileStem into the tags' field.
void songTagsSetStem(SongTags* tags, const char* path);
