// The video's frame around the board's picture: named sizes, the picture's place, the fill.
#include "video_layout.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "rates.h"
#include "vboard.h"

// Turns the text of a video's options into layout fields, and works out from a finished layout
// what drawing and encoding need: the picture's rectangle, whether the frame is HD, the default
// quality and rate cap, and the text size. A layout starts from the defaults here, and the parsers
// then supply values to replace them. Each parser returns false for text it does not know and
// writes its outputs only on success, so a refused option leaves earlier values standing. The
// later functions only read the layout and keep no state.
VideoLayout videoLayoutDefault()
{
    // Zeroed first: the overlay stays null (no text) and overlayFontSize 0, which
    // videoOverlayFontSize takes as "derive it".
    VideoLayout layout{};
    layout.width = VBOARD_WIDTH;
    layout.height = VBOARD_HEIGHT;
    layout.scale = SCALE_SMOOTH;
    layout.fill = FILL_BLUR;
    layout.fps = FRAME_RATE;   // every frame the module draws
    layout.overlayPlace = PLACE_BOTTOM_LEFT;
    layout.overlaySeconds = 6;
    layout.overlayFont = VIDEO_FONT_DEFAULT;
    return layout;
}

struct NamedSize {
    const char* name;
    int width, height;
};

static const NamedSize namedSizes[] = {
    {"480p", 640, 480},   {"720p", 1280, 720},      {"1080p", 1920, 1080}, {"1440p", 2560, 1440},
    {"4k", 3840, 2160},   {"vertical", 1080, 1920}, {"square", 1080, 1080},
};

bool videoSizeParse(const char* text, int* width, int* height)
{
    for (const NamedSize& size : namedSizes) {
        if (strcasecmp(text, size.name) == 0) {
            *width = size.width;
            *height = size.height;
            return true;
        }
    }
    char* end = nullptr;
    long w = strtol(text, &end, 10);
    // "1280x720" stops the first strtol at the x; text without leading digits, or with another
    // separator, is refused.
    if (end == text || (*end != 'x' && *end != 'X')) return false;
    const char* second = end + 1;
    long h = strtol(second, &end, 10);
    // Refuses "1280x" (no second number) and "1280x720p" (something after it). A number too big
    // for long comes back clamped and fails the range check.
    if (end == second || *end) return false;
    // 4:2:0 chroma needs even sides; x264's levels end at 8K.
    if (w < 64 || h < 64 || w > 7680 || h > 7680 || w % 2 || h % 2) return false;
    *width = int(w);
    *height = int(h);
    return true;
}

bool videoFillParse(const char* text, VideoFill* fill, uint32_t* color)
{
    struct NamedColor { const char* name; uint32_t rgb; } names[] = {
        {"black", 0x000000}, {"white", 0xFFFFFF}, {"gray", 0x808080}, {"grey", 0x808080}};
    if (strcasecmp(text, "blur") == 0) {
        *fill = FILL_BLUR;
        return true;
    }
    for (const NamedColor& named : names) {
        if (strcasecmp(text, named.name) == 0) {
            *fill = FILL_COLOR;
            *color = named.rgb;
            return true;
        }
    }
    const char* hex = text[0] == '#' ? text + 1 : text;
    // Both tests are needed: strtoul alone would also accept a sign, leading spaces or a 0x
    // prefix.
    if (strlen(hex) != 6 || strspn(hex, "0123456789abcdefABCDEF") != 6) return false;
    *fill = FILL_COLOR;
    *color = uint32_t(strtoul(hex, nullptr, 16));
    return true;
}

bool videoScaleParse(const char* text, VideoScale* scale)
{
    if (strcmp(text, "smooth") == 0) *scale = SCALE_SMOOTH;
    else if (strcmp(text, "crisp") == 0) *scale = SCALE_CRISP;
    else return false;
    return true;
}

bool videoPlaceParse(const char* text, OverlayPlace* place)
{
    // In OverlayPlace's order, because the index found is cast to the enum.
    const char* names[] = {"top-left", "top", "top-right", "bottom-left", "bottom", "bottom-right"};
    for (int i = 0; i < 6; i++) {
        if (strcmp(text, names[i]) == 0) {
            *place = OverlayPlace(i);
            return true;
        }
    }
    return false;
}

static int evenBelow(double value) { return int(floor(value / 2)) * 2; }

// The smaller ratio decides the fit. 1920x1080 gives min(3, 2.25): smooth is 1440x1080 at x 240,
// crisp drops to 2 and is 1280x960 at 320,60.
PicturePlace videoPicturePlace(const VideoLayout* layout)
{
    double fit = fmin(double(layout->width) / VBOARD_WIDTH, double(layout->height) / VBOARD_HEIGHT);
    // Crisp by whole multiples keeps every board pixel a square of the same size; below twice
    // the board's size no multiple but 1 fits, and 1 would leave most of the frame empty.
    if (layout->scale == SCALE_CRISP && fit >= 2) fit = floor(fit);
    PicturePlace place;
    // The 1e-9 keeps a product that rounding left just under an even number from losing two
    // pixels.
    place.width = evenBelow(VBOARD_WIDTH * fit + 1e-9);
    place.height = evenBelow(VBOARD_HEIGHT * fit + 1e-9);
    place.x = evenBelow((layout->width - place.width) / 2.0);
    place.y = evenBelow((layout->height - place.height) / 2.0);
    return place;
}

bool videoIsHd(const VideoLayout* layout)
{
    return layout->width > 720 || layout->height > 576;
}

int videoDefaultCrf(const VideoLayout*)
{
    return 20;
}

int videoDefaultMaxRate(const VideoLayout* layout)
{
    if (!videoIsHd(layout)) return 0;
    // YouTube's figures for SDR uploads at 60 frames a second (kb/s); 30 frames get two thirds.
    struct Guide { int lines; int kbps; } guides[] = {{720, 7500}, {1080, 12000}, {1440, 24000}, {2160, 53000}};
    long pixels = long(layout->width) * layout->height;
    int kbps = 0;
    for (const Guide& guide : guides) {
        // Compared by area at 16:9, so 1080x1920 gets the 1080 row's 12000 just as 1920x1080 does.
        long guidePixels = long(guide.lines) * guide.lines * 16 / 9;
        if (pixels <= guidePixels) {
            kbps = guide.kbps;
            break;
        }
    }
    // Past 4K, and for sizes between the guide's, by pixel count from 1080p's.
    long byPixels = long(12000.0 * double(pixels) / (1920.0 * 1080.0));
    // 7680x4320 matches no row and gets 192000, or 128000 at 30 frames.
    if (kbps == 0 || byPixels > kbps) kbps = int(byPixels);
    return layout->fps == 30 ? kbps * 2 / 3 : kbps;
}

int videoOverlayFontSize(const VideoLayout* layout)
{
    if (layout->overlayFontSize > 0) return layout->overlayFontSize;
    int shorter = layout->width < layout->height ? layout->width : layout->height;
    // 640x480 gives 24; sides under 180 are held at 8.
    return shorter / 20 > 8 ? shorter / 20 : 8;
}
