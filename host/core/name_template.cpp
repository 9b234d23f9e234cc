// The template engine of output names and of a video's text.
#include "name_template.h"

#include <cstring>

// Splits a pattern in one pass into literal pieces and field names, which each caller of
// walkTemplate handles with its own two callbacks: to check, detect, unescape or fill in. Filling
// ignores how the walk ended, so a malformed pattern would come out cut short without a word;
// nameTemplateCheck has to pass first. Values go straight to the output and are not walked again.
const char nameTemplateFields[] = "{stem}, {title}, {artist}, {album}, {date} and {n}";

const TemplateFieldHelp nameTemplateHelp[] = {
    {"{stem}", "the song's file name without its folder and extension"},
    {"{title}", "its title tag; without one, the stem"},
    {"{artist}", "its artist tag; without one, Unknown Artist"},
    {"{album}", "its album tag; without one, Unknown Album"},
    {"{date}", "its date tag; without one, Unknown Date"},
    {"{n}", "its number in the batch, zero-padded to the count's width (1 for one song)"},
    {"{{ }}", "a brace of the template's own; a '{' left open or a '}' alone is refused"},
};
const int nameTemplateHelpCount = int(sizeof nameTemplateHelp / sizeof nameTemplateHelp[0]);

enum WalkEnd { WALK_DONE, WALK_OPEN, WALK_CLOSE };

// Calls `field(name)` for every {name} of `pattern` and `text(piece)` for what lies between,
// with "{{" and "}}" read as one brace each. Stops at a '{' that is not closed and at a '}'
// that closes nothing, saying which.
template <typename Field, typename Text>
static WalkEnd walkTemplate(const char* pattern, Field field, Text text)
{
    std::string piece;
    for (const char* p = pattern; *p; p++) {
        // Pairs are tested before single braces, so "{{{n}}}" reads as a brace, the field n and a
        // brace. The increment here and the loop's own step over both characters.
        if ((p[0] == '{' && p[1] == '{') || (p[0] == '}' && p[1] == '}')) {
            piece += *p++;
            continue;
        }
        if (*p == '}') {
            text(piece);
            return WALK_CLOSE;
        }
        if (*p != '{') {
            piece += *p;
            continue;
        }
        // The first '}' ends the name, whatever lies between: "{}" gives an empty name and "{a{b}"
        // gives "a{b", both left for the field callback to judge.
        const char* close = strchr(p, '}');
        if (!close) {
            text(piece);
            return WALK_OPEN;
        }
        text(piece);
        piece.clear();
        field(std::string(p + 1, close));
        p = close;
    }
    text(piece);
    return WALK_DONE;
}

static bool fieldKnown(const std::string& name)
{
    return name == "stem" || name == "title" || name == "artist" || name == "album" || name == "date" || name == "n";
}

bool nameTemplateCheck(const char* pattern, std::string* problem)
{
    std::string unknown;
    bool found = false;
    WalkEnd end = walkTemplate(pattern,
                               [&](const std::string& name) {
                                   // Keeps the first unknown name. The separate flag is needed
                                   // because that name may be empty, as in "{}".
                                   if (fieldKnown(name) || found) return;
                                   unknown = name;
                                   found = true;
                               },
                               [](const std::string&) {});
    // An unknown name is reported ahead of a brace mistake further on; `problem` is left untouched
    // when the pattern is good.
    if (found) *problem = "names {" + unknown + "}, which it does not know; the fields are " + nameTemplateFields;
    else if (end == WALK_OPEN) *problem = "leaves a '{' open (write {{ for a brace)";
    else if (end == WALK_CLOSE) *problem = "has a '}' without its '{' (write }} for a brace)";
    return !found && end == WALK_DONE;
}

bool nameTemplateHasFields(const char* pattern)
{
    bool named = false;
    WalkEnd end = walkTemplate(pattern, [&](const std::string&) { named = true; }, [](const std::string&) {});
    // A stray brace counts too, so a malformed pattern is not mistaken for a plain name.
    return named || end != WALK_DONE;
}

std::string nameTemplateLiteral(const char* pattern)
{
    std::string out;
    walkTemplate(pattern, [&](const std::string& name) { out += "{" + name + "}"; }, [&](const std::string& piece) { out += piece; });
    return out;
}

std::string nameTemplateEscaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '{' || c == '}') out += c;
    }
    return out;
}

static std::string numberValue(int number, int count)
{
    std::string digits = std::to_string(number);
    size_t width = std::to_string(count).size();
    // Number 7 of 120 gives "007". A number wider than the count is left whole; the comparison
    // keeps the unsigned subtraction from wrapping.
    return std::string(width > digits.size() ? width - digits.size() : 0, '0') + digits;
}

// A field's value, a missing tag made what stands in for it.
static std::string fieldValue(const std::string& name, const TemplateSong* song)
{
    const SongTags* tags = song->tags;
    if (name == "n") return numberValue(song->number, song->count);
    if (name == "title") return tags->title[0] ? tags->title : tags->stem;
    if (name == "artist") return tags->artist[0] ? tags->artist : "Unknown Artist";
    if (name == "album") return tags->album[0] ? tags->album : "Unknown Album";
    if (name == "date") return tags->date[0] ? tags->date : "Unknown Date";
    // Reached for "stem" and for any name not tested above, which nameTemplateCheck would have
    // refused.
    return tags->stem;
}

std::string nameTemplateFill(const char* pattern, const TemplateSong* song, std::string (*clean)(const std::string&))
{
    std::string out;
    walkTemplate(pattern,
                 [&](const std::string& name) {
                     std::string value = fieldValue(name, song);
                     // Only values are cleaned; the pattern's own text is added unchanged below.
                     out += clean ? clean(value) : value;
                 },
                 [&](const std::string& piece) { out += piece; });
    return out;
}

std::string nameTemplateFillNumber(const char* pattern, int number, int count)
{
    std::string out;
    walkTemplate(pattern,
                 [&](const std::string& name) { out += name == "n" ? numberValue(number, count) : "{" + name + "}"; },
                 [&](const std::string& piece) { out += nameTemplateEscaped(piece); });
    return out;
}
