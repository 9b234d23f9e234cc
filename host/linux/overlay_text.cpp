// The overlay's text fitted to its frame and given a font that has its characters: the
// measuring through FreeType, the library libavfilter's text drawing draws it with, and the
// machine's fonts found through fontconfig.
#include "platform.h"

#include "host_status.h"
#include "video_layout.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavfilter/avfilter.h>
}
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

namespace {

// The smallest the text is made to fit, against the size asked: smaller reads badly on a phone.
constexpr int SHRINK_LIMIT_PERCENT = 67;
// What the drawing's border and rounding add to the sum of the advances, in pixels at most.
constexpr int WIDTH_SLACK = 2;

// The text's code points, with where each begins in the UTF-8; a byte that starts no valid
// sequence stands for itself, as the text drawing reads it.
struct CodePoints {
    std::vector<unsigned> points;
    std::vector<size_t> starts;
};

CodePoints decodeUtf8(const std::string& text)
{
    CodePoints decoded;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.c_str());
    size_t i = 0, length = text.size();
    while (i < length) {
        unsigned lead = bytes[i];
        int extra = lead >= 0xF0 && lead < 0xF8 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        if (lead >= 0xF8) extra = 0;
        unsigned point = extra == 0 ? lead : lead & (0x3F >> extra);
        bool valid = i + extra < length;
        for (int k = 1; valid && k <= extra; k++) {
            if ((bytes[i + k] & 0xC0) != 0x80) valid = false;
            else point = point << 6 | (bytes[i + k] & 0x3F);
        }
        if (!valid) extra = 0, point = lead;
        decoded.points.push_back(point);
        decoded.starts.push_back(i);
        i += size_t(extra) + 1;
    }
    decoded.starts.push_back(length);
    return decoded;
}

// Characters that draw nothing of their own, so that no font is asked for them: spaces, line
// breaks, and the joiners and direction marks of scripts written right to left.
bool drawsNoGlyph(unsigned point)
{
    return point < 0x21 || point == 0x7F || point == 0xA0 || (point >= 0x200B && point <= 0x200F) ||
           (point >= 0x202A && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069) || point == 0xFEFF;
}

struct Face {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    ~Face()
    {
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }
    bool open(const char* path)
    {
        return FT_Init_FreeType(&library) == 0 && FT_New_Face(library, path, 0, &face) == 0;
    }
};

// The characters of `points` that `path`'s first face has no glyph for; -1 when it does not load.
int missingGlyphs(const char* path, const std::vector<unsigned>& points, std::vector<unsigned>* missing)
{
    Face font;
    if (!font.open(path)) return -1;
    int count = 0;
    for (unsigned point : points) {
        if (drawsNoGlyph(point) || FT_Get_Char_Index(font.face, point) != 0) continue;
        count++;
        if (missing) missing->push_back(point);
    }
    return count;
}

// Of the machine's bold sans-serif fonts in fontconfig's order for these characters, the first
// that has all of them, or else the one that has most; "" when fontconfig finds none better
// than the font asked for, which lacks `bestMissing` of them.
std::string fontWithGlyphs(const std::vector<unsigned>& points, int bestMissing)
{
    if (!FcInit()) return "";
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif:bold"));
    FcCharSet* wanted = FcCharSetCreate();
    for (unsigned point : points)
        if (!drawsNoGlyph(point)) FcCharSetAddChar(wanted, point);
    FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcFontSet* fonts = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
    std::string chosen;
    std::vector<std::string> tried;
    for (int i = 0; fonts && i < fonts->nfont && bestMissing > 0; i++) {
        FcChar8* file = nullptr;
        if (FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
        std::string path(reinterpret_cast<const char*>(file));
        bool seen = false;
        for (const std::string& t : tried) seen = seen || t == path;
        if (seen) continue;
        tried.push_back(path);
        // Asked of the file's first face, which is the one the text drawing opens.
        int missing = missingGlyphs(path.c_str(), points, nullptr);
        if (missing >= 0 && missing < bestMissing) bestMissing = missing, chosen = path;
    }
    if (fonts) FcFontSetDestroy(fonts);
    FcCharSetDestroy(wanted);
    FcPatternDestroy(pattern);
    return chosen;
}

// The text's advances at one size, as the text drawing places them (with kerning), summed:
// `sums[i]` is the width of the first i characters.
struct Widths {
    std::vector<long> sums;
    int border;
    // The width of characters [from, to) on a line of their own, with the border on both sides.
    int of(size_t from, size_t to) const { return int(sums[to] - sums[from]) + 2 * border + WIDTH_SLACK; }
};

Widths measure(FT_Face face, const std::vector<unsigned>& points, int size)
{
    FT_Set_Pixel_Sizes(face, 0, size);
    Widths widths;
    widths.border = size / 14 > 1 ? size / 14 : 1;
    widths.sums.push_back(0);
    FT_UInt previous = 0;
    long width = 0;
    for (unsigned point : points) {
        FT_UInt glyph = FT_Get_Char_Index(face, point);
        if (previous && glyph && FT_HAS_KERNING(face)) {
            FT_Vector kern;
            if (FT_Get_Kerning(face, previous, glyph, FT_KERNING_DEFAULT, &kern) == 0) width += kern.x >> 6;
        }
        if (FT_Load_Glyph(face, glyph, FT_LOAD_DEFAULT) == 0) width += face->glyph->advance.x >> 6;
        previous = glyph;
        widths.sums.push_back(width);
    }
    return widths;
}

// The room the text has across the frame at `size`: its margin on both sides, as the drawing
// keeps it from the edges.
int roomAcross(const VideoLayout* layout, int size)
{
    return layout->width - 2 * (size * 4 / 5);
}

bool isBreakable(unsigned point)
{
    return point == ' ' || point == '\t';
}

// Where the second line starts when [0, at) is the first: after the space broken at.
size_t secondLineStart(const CodePoints& text, size_t at)
{
    return at < text.points.size() && isBreakable(text.points[at]) ? at + 1 : at;
}

// The break into two lines that makes the longer as short as can be: at a space where the text
// has one, else between any two characters (scripts written without spaces). Returns the code
// point the first line ends at, and the longer line's width; 0 when there is no break.
size_t bestBreak(const CodePoints& text, const Widths& widths, int* longer)
{
    size_t count = text.points.size(), best = 0;
    bool spaces = false;
    for (size_t i = 1; i + 1 < count; i++) spaces = spaces || isBreakable(text.points[i]);
    *longer = 1 << 30;
    for (size_t i = 1; i < count; i++) {
        if (spaces && !isBreakable(text.points[i])) continue;
        int width = std::max(widths.of(0, i), widths.of(secondLineStart(text, i), count));
        if (width < *longer) *longer = width, best = i;
    }
    return best;
}

std::string linesJoined(const std::string& utf8, const CodePoints& text, size_t first, size_t second, size_t end)
{
    return utf8.substr(0, text.starts[first]) + "\n" +
           utf8.substr(text.starts[second], text.starts[end] - text.starts[second]);
}

// Two lines cut to fit, the second ending in an ellipsis: the first as the best break gives it,
// itself cut where even that is too long.
std::string cutWithEllipsis(FT_Face face, const std::string& utf8, const CodePoints& text, int size, int room)
{
    Widths widths = measure(face, text.points, size);
    int longer;
    size_t first = bestBreak(text, widths, &longer);
    if (first == 0) first = text.points.size();
    while (first > 1 && widths.of(0, first) > room) first--;
    size_t start = secondLineStart(text, first);
    std::string ellipsis = FT_Get_Char_Index(face, 0x2026) != 0 ? "\xE2\x80\xA6" : "...";
    int mark = int(measure(face, decodeUtf8(ellipsis).points, size).sums.back());
    size_t end = text.points.size();
    while (end > start && widths.of(start, end) + mark > room) end--;
    while (end > start && isBreakable(text.points[end - 1])) end--;
    return linesJoined(utf8, text, first, start, end) + ellipsis;
}

std::string pointsListed(const std::vector<unsigned>& missing)
{
    std::string listed;
    for (size_t i = 0; i < missing.size() && i < 4; i++) {
        char one[32];
        snprintf(one, sizeof one, "%sU+%04X", i ? ", " : "", missing[i]);
        listed += one;
    }
    if (missing.size() > 4) listed += ", ...";
    return listed;
}

// The text drawing shapes with HarfBuzz from libavfilter 9.12 (FFmpeg 6.1) on; before it, with
// FriBidi alone, which joins and orders the scripts written right to left but leaves the
// letters of the Indic scripts unjoined, in the order they are stored.
void warnOfUnshapedScripts(const std::vector<unsigned>& points)
{
    unsigned version = avfilter_version();
    if (version >= AV_VERSION_INT(9, 12, 0)) return;
    for (unsigned point : points)
        if (point >= 0x0900 && point < 0x0E00) {
            hostWarning("this FFmpeg's text drawing (libavfilter %u.%u) cannot join the letters of Devanagari and the "
                        "other Indic scripts: the overlay shows them unjoined (FFmpeg 6.1 and later join them)",
                        version >> 16, (version >> 8) & 0xFF);
            return;
        }
}

}  // namespace

void overlayTextFit(const VideoLayout* layout, const char* text, OverlayFit* fit)
{
    std::string utf8(text);
    CodePoints points = decodeUtf8(utf8);
    snprintf(fit->font, sizeof fit->font, "%s", layout->overlayFont);
    fit->size = videoOverlayFontSize(layout);
    snprintf(fit->text, sizeof fit->text, "%s", text);

    // The font: the one asked for; the default only where it has every character, and else the
    // machine's font that has them (a title in Japanese, say, drawn in a CJK font).
    std::vector<unsigned> missing;
    int lacking = missingGlyphs(fit->font, points.points, &missing);
    if (lacking > 0 && strcmp(layout->overlayFont, VIDEO_FONT_DEFAULT) == 0) {
        std::string other = fontWithGlyphs(points.points, lacking);
        if (!other.empty()) {
            snprintf(fit->font, sizeof fit->font, "%s", other.c_str());
            missing.clear();
            lacking = missingGlyphs(fit->font, points.points, &missing);
        }
    }
    if (lacking > 0)
        hostWarning("the overlay's font '%s' has no glyph for %d of its characters (%s), which show as empty boxes; "
                    "install fonts-noto-core and fonts-noto-cjk, or give --overlay-font FILE",
                    fit->font, lacking, pointsListed(missing).c_str());

    warnOfUnshapedScripts(points.points);

    Face font;
    if (lacking < 0 || !font.open(fit->font) || points.points.empty()) return;
    // On one line at its size where it fits; else on two; else smaller, to two thirds of the
    // size; else cut short with an ellipsis. A text that fits keeps the drawing it has always had.
    size_t count = points.points.size();
    int asked = fit->size, smallest = std::max(8, asked * SHRINK_LIMIT_PERCENT / 100);
    for (int size = asked; size >= smallest; size--) {
        Widths widths = measure(font.face, points.points, size);
        int room = roomAcross(layout, size), longer;
        if (widths.of(0, count) <= room) {
            fit->size = size;
            return;
        }
        size_t at = bestBreak(points, widths, &longer);
        if (at && longer <= room) {
            fit->size = size;
            snprintf(fit->text, sizeof fit->text, "%s", linesJoined(utf8, points, at, secondLineStart(points, at), count).c_str());
            return;
        }
    }
    fit->size = smallest;
    std::string cut = cutWithEllipsis(font.face, utf8, points, smallest, roomAcross(layout, smallest));
    snprintf(fit->text, sizeof fit->text, "%s", cut.c_str());
}
