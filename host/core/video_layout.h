// What a video's frame looks like around the board's 640x480 picture: the frame's size, how the
// picture is scaled into it and what fills the rest, the frame rate, and the text that may be
// shown over it. Portable: the options are checked here; the encoder draws it.
#pragma once

#include <cstdint>

enum VideoScale {
    SCALE_SMOOTH,   // as large as fits, a smooth (Lanczos) scaler
    SCALE_CRISP,    // nearest neighbour, by the largest whole multiple that fits when one of 2
                    // or more does, otherwise as large as fits
};

enum VideoFill {
    FILL_BLUR,      // a blurred, darkened copy of the picture, scaled to cover the frame
    FILL_COLOR,     // one colour (fillColor)
};

enum OverlayPlace { PLACE_TOP_LEFT, PLACE_TOP, PLACE_TOP_RIGHT, PLACE_BOTTOM_LEFT, PLACE_BOTTOM, PLACE_BOTTOM_RIGHT };

struct VideoLayout {
    int width, height;        // the video's frame
    VideoScale scale;
    VideoFill fill;
    uint32_t fillColor;       // 0xRRGGBB, for FILL_COLOR
    int fps;                  // 60 (every frame) or 30 (every second frame)
    const char* overlay;      // the text's template ({artist} - {title}); null: no text
    OverlayPlace overlayPlace;
    int overlayFontSize;      // pixels; 0: the frame's shorter side over 20
    double overlaySeconds;    // shown from the video's start this long; < 0: all through
    const char* overlayFont;  // a TrueType or OpenType file
};

// Where the picture lies in the frame (even offsets and sizes, for 4:2:0 chroma).
struct PicturePlace {
    int x, y, width, height;
};

#define VIDEO_FONT_DEFAULT "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"

// The layout of a plain render: the board's own 640x480 at 60 frames a second, nothing else.
VideoLayout videoLayoutDefault();

// "480p", "720p", "1080p", "1440p", "4k", "vertical", "square", or "WxH" (even, 64 to 7680).
bool videoSizeParse(const char* text, int* width, int* height);
// "blur", "black", "white", "gray", "#RRGGBB" or "RRGGBB".
bool videoFillParse(const char* text, VideoFill* fill, uint32_t* color);
bool videoScaleParse(const char* text, VideoScale* scale);
// "top-left", "top", "top-right", "bottom-left", "bottom", "bottom-right".
bool videoPlaceParse(const char* text, OverlayPlace* place);

PicturePlace videoPicturePlace(const VideoLayout* layout);
// Frames larger than standard definition (720x576) are HD: BT.709 colour; smaller, BT.601.
bool videoIsHd(const VideoLayout* layout);
// The x264 quality a size gets unless --crf says otherwise (see the README's "Sizes").
int videoDefaultCrf(const VideoLayout* layout);
// The most bits a second an HD frame gets unless --crf says otherwise, in kb/s: the upload
// guide's recommendation for the size and frame rate; 0 for the board's own size (no cap).
int videoDefaultMaxRate(const VideoLayout* layout);
int videoOverlayFontSize(const VideoLayout* layout);
