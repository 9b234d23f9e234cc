// The board's 640x480 picture made into the video's frame through libavfilter: scaled (nearest
// or Lanczos), placed on its fill (a blurred copy or a colour), the overlay's text drawn
// (drawtext, FreeType), converted to yuv420p with the frame's colour matrix. One graph a
// converting thread: a graph is used by one thread at a time.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/frame.h>
}

#include "video_layout.h"

struct PictureGraph;

// An FFmpeg error code (< 0) when the graph cannot be built; `what` then says which part.
// *graph is set only when it is built; on failure nothing is left of it.
int pictureGraphCreate(PictureGraph** graph, const VideoLayout* layout, const char* overlayText, const char** what);
// Picture number `pts` (at the layout's frame rate) into `out`: yuv420p, the layout's size.
int pictureGraphRun(PictureGraph* graph, const uint16_t* pixels, int64_t pts, AVFrame* out);
void pictureGraphDestroy(PictureGraph* graph);
