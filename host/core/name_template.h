// The player's one template engine, for the names it fills in from a song: a batch's output
// names (-o 'videos/{n} {artist} - {title}.mp4') and a video's text (--overlay '{artist} -
// {title}'). Both read a pattern the same way, know the same fields and fill a missing tag
// alike, so a pattern that works in one works in the other.
//
// The fields:
//   {stem}     the song file's name without its folder and extension ("" for the demo track)
//   {title}    the song's title tag; without one, the stem
//   {artist}   the artist tag; without one, "Unknown Artist"
//   {album}    the album tag; without one, "Unknown Album"
//   {date}     the date tag; without one, "Unknown Date"
//   {n}        the song's number in its batch, zero-padded to the width of the count (1 for a
//              render of one song)
// "{{" and "}}" are braces of the pattern's own. A '{' left open, a '}' without its '{' and a
// name that is none of the fields are refused.
#pragma once

#include <string>

#include "song_tags.h"

// "{stem}, {title}, {artist}, {album}, {date} and {n}", for the messages that list them.
extern const char nameTemplateFields[];

// The fields with what each means, for the help and the man page, which list them from here.
struct TemplateFieldHelp {
    const char* field;
    const char* meaning;
};
extern const TemplateFieldHelp nameTemplateHelp[];
extern const int nameTemplateHelpCount;

struct TemplateSong {
    const SongTags* tags;     // the song's tags, its stem among them
    int number, count;        // {n}: the song's number (from 1) of `count`
};

// True when `pattern` reads as a template of known fields; otherwise false, and `problem` says
// why as words that follow the pattern ("names {year}, which ...").
bool nameTemplateCheck(const char* pattern, std::string* problem);

// True when `pattern` holds a field, or a brace that is not one of a pair "{{" "}}": a name
// that must be filled in (or refused as a template) rather than taken as it stands.
bool nameTemplateHasFields(const char* pattern);

// A pattern without fields as the text it stands for: "{{" and "}}" made single braces.
std::string nameTemplateLiteral(const char* pattern);

// `text` written so that it reads back as itself, never as a template: every brace doubled.
std::string nameTemplateEscaped(const std::string& text);

// `pattern` (checked) filled in for `song`. Each value passes through `clean` when it is given
// (fileNameSafe, for a file's name) and is taken as it stands: braces in a value are braces.
std::string nameTemplateFill(const char* pattern, const TemplateSong* song, std::string (*clean)(const std::string&));

// `pattern` with {n} alone filled in and the rest as it was, still a template: what a batch
// hands each song's render, whose own count is one song.
std::string nameTemplateFillNumber(const char* pattern, int number, int count);
