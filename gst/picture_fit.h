// The board's 640x480 RGB565 picture in an output frame of any size and format, as the player
// shapes a video's frame (--size, --scale, --fill: the picture's place from the player's own
// videoPicturePlace), drawn with GStreamer's video converter (libgstvideo's scaler and format
// conversion, the code of videoscale and videoconvert), since the plug-in carries no FFmpeg.
#pragma once

#include <gst/video/video.h>

#include <cstdint>

#include "video_layout.h"

struct PictureFit {
    GstVideoInfo frame;            // the negotiated output
    GstVideoInfo board;            // the board's picture as the converters read it
    VideoLayout layout;            // its size, the scale and the fill asked
    GstVideoConverter* front;      // the picture onto its place (with a colour fill: around it)
    GstVideoConverter* shrink;     // blur fill: the picture cut to the frame's shape, small
    GstVideoConverter* grow;       // blur fill: the small, darkened copy over the whole frame
    GstVideoInfo small;            // blur fill: 32-bit RGB at about a sixteenth of the frame's sides
    GstBuffer* smallBuffer;
    GstVideoInfo place;            // blur fill: the picture alone at its size, copied in at placeX, placeY
    GstBuffer* placeBuffer;
    int placeX, placeY;
};

// Whether `frame` is the board's own picture: RGB16 at 640x480, copied as it is.
bool pictureFitIsExact(const GstVideoInfo* frame);
// Prepares the converters for frames like `frame`; false when GStreamer cannot convert to it.
bool pictureFitOpen(PictureFit* fit, const GstVideoInfo* frame, VideoScale scale, VideoFill fill, uint32_t fillColor);
void pictureFitClose(PictureFit* fit);
// Draws the 640x480 RGB565 picture (top row first) into `video`.
void pictureFitDraw(PictureFit* fit, const uint16_t* picture, GstVideoFrame* video);
