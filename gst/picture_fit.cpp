// The element's output frame at any size: the board's picture scaled, placed and filled around by GStreamer's video converter.
#include "picture_fit.h"

#include <cstring>

#include "vboard.h"

// The board's picture, and the blur's small copy, at the frame's rate: the converter takes
// frames of one rate.
static GstVideoInfo infoLike(const GstVideoInfo* frame, GstVideoFormat format, int width, int height)
{
    GstVideoInfo info;
    gst_video_info_set_format(&info, format, width, height);
    GST_VIDEO_INFO_FPS_N(&info) = GST_VIDEO_INFO_FPS_N(frame);
    GST_VIDEO_INFO_FPS_D(&info) = GST_VIDEO_INFO_FPS_D(frame);
    return info;
}

bool pictureFitIsExact(const GstVideoInfo* frame)
{
    return GST_VIDEO_INFO_FORMAT(frame) == GST_VIDEO_FORMAT_RGB16 && GST_VIDEO_INFO_WIDTH(frame) == VBOARD_WIDTH &&
           GST_VIDEO_INFO_HEIGHT(frame) == VBOARD_HEIGHT;
}

static GstVideoResamplerMethod methodOf(VideoScale scale)
{
    // As the player's scaler: Lanczos when smooth, nearest neighbour when crisp.
    return scale == SCALE_CRISP ? GST_VIDEO_RESAMPLER_METHOD_NEAREST : GST_VIDEO_RESAMPLER_METHOD_LANCZOS;
}

static GstStructure* converterConfig(GstVideoResamplerMethod method, int x, int y, int width, int height)
{
    // One thread and no dithering: the same picture on every machine, every run.
    return gst_structure_new("GstVideoConverter", GST_VIDEO_CONVERTER_OPT_RESAMPLER_METHOD, GST_TYPE_VIDEO_RESAMPLER_METHOD,
                             method, GST_VIDEO_CONVERTER_OPT_DITHER_METHOD, GST_TYPE_VIDEO_DITHER_METHOD,
                             GST_VIDEO_DITHER_NONE, GST_VIDEO_CONVERTER_OPT_THREADS, G_TYPE_UINT, 1u,
                             GST_VIDEO_CONVERTER_OPT_DEST_X, G_TYPE_INT, x, GST_VIDEO_CONVERTER_OPT_DEST_Y, G_TYPE_INT, y,
                             GST_VIDEO_CONVERTER_OPT_DEST_WIDTH, G_TYPE_INT, width, GST_VIDEO_CONVERTER_OPT_DEST_HEIGHT,
                             G_TYPE_INT, height, nullptr);
}

bool pictureFitOpen(PictureFit* fit, const GstVideoInfo* frame, VideoScale scale, VideoFill fill, uint32_t fillColor)
{
    pictureFitClose(fit);
    fit->frame = *frame;
    fit->layout = videoLayoutDefault();
    fit->layout.width = GST_VIDEO_INFO_WIDTH(frame);
    fit->layout.height = GST_VIDEO_INFO_HEIGHT(frame);
    fit->layout.scale = scale;
    fit->layout.fill = fill;
    fit->layout.fillColor = fillColor;
    PicturePlace place = videoPicturePlace(&fit->layout);
    bool covers = place.width == fit->layout.width && place.height == fit->layout.height;
    fit->board = infoLike(frame, GST_VIDEO_FORMAT_RGB16, VBOARD_WIDTH, VBOARD_HEIGHT);
    const GstVideoInfo& board = fit->board;

    if (fill == FILL_COLOR || covers) {
        GstStructure* front = converterConfig(methodOf(scale), place.x, place.y, place.width, place.height);
        gst_structure_set(front, GST_VIDEO_CONVERTER_OPT_FILL_BORDER, G_TYPE_BOOLEAN, TRUE, GST_VIDEO_CONVERTER_OPT_BORDER_ARGB,
                          G_TYPE_UINT, guint(0xFF000000u | fillColor), nullptr);
        fit->front = gst_video_converter_new(&board, &fit->frame, front);
        return fit->front != nullptr;
    }
    // Over the blur the picture is scaled into a frame of its own and copied into place row by
    // row: the converter writes whole rows of its output, border or not.
    fit->place = infoLike(frame, GST_VIDEO_INFO_FORMAT(frame), place.width, place.height);
    fit->placeX = place.x;
    fit->placeY = place.y;
    fit->front = gst_video_converter_new(&board, &fit->place, converterConfig(methodOf(scale), 0, 0, place.width, place.height));
    fit->placeBuffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&fit->place), nullptr);
    if (!fit->front || !fit->placeBuffer) return false;

    // The blur fill, as the player makes it: the picture cut to the frame's shape at about a
    // sixteenth of its sides (the shrinking filter blurs), darkened to 55 %, and scaled back
    // up smoothly; the picture is then drawn over it.
    int smallWidth = (fit->layout.width / 16) * 2, smallHeight = (fit->layout.height / 16) * 2;
    if (smallWidth < 2) smallWidth = 2;
    if (smallHeight < 2) smallHeight = 2;
    // The small copy's format is never the frame's: for one format in and out the converter
    // takes a shortcut that leaves the frame untouched when it only enlarges.
    GstVideoFormat smallFormat = GST_VIDEO_INFO_FORMAT(frame) == GST_VIDEO_FORMAT_RGBx ? GST_VIDEO_FORMAT_BGRx : GST_VIDEO_FORMAT_RGBx;
    fit->small = infoLike(frame, smallFormat, smallWidth, smallHeight);
    double frameShape = double(fit->layout.width) / fit->layout.height;
    int cropWidth = VBOARD_WIDTH, cropHeight = VBOARD_HEIGHT;
    if (frameShape > double(VBOARD_WIDTH) / VBOARD_HEIGHT) cropHeight = int(VBOARD_WIDTH / frameShape + 0.5);
    else cropWidth = int(VBOARD_HEIGHT * frameShape + 0.5);
    if (cropWidth < 1) cropWidth = 1;
    if (cropHeight < 1) cropHeight = 1;
    GstStructure* shrink = converterConfig(GST_VIDEO_RESAMPLER_METHOD_LINEAR, 0, 0, smallWidth, smallHeight);
    gst_structure_set(shrink, GST_VIDEO_CONVERTER_OPT_SRC_X, G_TYPE_INT, (VBOARD_WIDTH - cropWidth) / 2,
                      GST_VIDEO_CONVERTER_OPT_SRC_Y, G_TYPE_INT, (VBOARD_HEIGHT - cropHeight) / 2,
                      GST_VIDEO_CONVERTER_OPT_SRC_WIDTH, G_TYPE_INT, cropWidth, GST_VIDEO_CONVERTER_OPT_SRC_HEIGHT, G_TYPE_INT,
                      cropHeight, nullptr);
    fit->shrink = gst_video_converter_new(&board, &fit->small, shrink);
    GstStructure* grow = converterConfig(GST_VIDEO_RESAMPLER_METHOD_CUBIC, 0, 0, fit->layout.width, fit->layout.height);
    fit->grow = gst_video_converter_new(&fit->small, &fit->frame, grow);
    fit->smallBuffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&fit->small), nullptr);
    return fit->shrink && fit->grow && fit->smallBuffer;
}

void pictureFitClose(PictureFit* fit)
{
    if (fit->front) gst_video_converter_free(fit->front);
    if (fit->shrink) gst_video_converter_free(fit->shrink);
    if (fit->grow) gst_video_converter_free(fit->grow);
    if (fit->smallBuffer) gst_buffer_unref(fit->smallBuffer);
    if (fit->placeBuffer) gst_buffer_unref(fit->placeBuffer);
    fit->front = fit->shrink = fit->grow = nullptr;
    fit->smallBuffer = fit->placeBuffer = nullptr;
}

void pictureFitDraw(PictureFit* fit, const uint16_t* picture, GstVideoFrame* video)
{
    GstBuffer* wrapped = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, const_cast<uint16_t*>(picture),
                                                     VBOARD_WIDTH * VBOARD_HEIGHT * sizeof(uint16_t), 0,
                                                     VBOARD_WIDTH * VBOARD_HEIGHT * sizeof(uint16_t), nullptr, nullptr);
    GstVideoFrame source;
    if (!gst_video_frame_map(&source, &fit->board, wrapped, GST_MAP_READ)) {
        gst_buffer_unref(wrapped);
        return;
    }
    if (fit->shrink) {
        GstVideoFrame small;
        if (gst_video_frame_map(&small, &fit->small, fit->smallBuffer, GST_MAP_READWRITE)) {
            gst_video_converter_frame(fit->shrink, &source, &small);
            guint8* rows = static_cast<guint8*>(GST_VIDEO_FRAME_PLANE_DATA(&small, 0));
            int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&small, 0);
            for (int y = 0; y < GST_VIDEO_INFO_HEIGHT(&fit->small); y++) {
                guint8* p = rows + size_t(y) * stride;
                // 55 %, the colours only: the fourth byte is the frame's alpha where it has one.
                for (int x = 0; x < GST_VIDEO_INFO_WIDTH(&fit->small); x++, p += 4)
                    for (int c = 0; c < 3; c++) p[c] = guint8((p[c] * 141 + 128) >> 8);
            }
                    gst_video_converter_frame(fit->grow, &small, video);
            gst_video_frame_unmap(&small);
        }
    }
    GstVideoFrame placed;
    if (!fit->placeBuffer) {
        gst_video_converter_frame(fit->front, &source, video);
    } else if (gst_video_frame_map(&placed, &fit->place, fit->placeBuffer, GST_MAP_READWRITE)) {
        gst_video_converter_frame(fit->front, &source, &placed);
        // Packed formats only (one plane), and an even offset: a 4:2:2 pair is never split.
        int pixelBytes = GST_VIDEO_FRAME_COMP_PSTRIDE(video, 0);
        size_t rowBytes = size_t(GST_VIDEO_INFO_WIDTH(&fit->place)) * pixelBytes;
        guint8* to = static_cast<guint8*>(GST_VIDEO_FRAME_PLANE_DATA(video, 0)) +
                     size_t(fit->placeY) * GST_VIDEO_FRAME_PLANE_STRIDE(video, 0) + size_t(fit->placeX) * pixelBytes;
        const guint8* from = static_cast<const guint8*>(GST_VIDEO_FRAME_PLANE_DATA(&placed, 0));
        for (int y = 0; y < GST_VIDEO_INFO_HEIGHT(&fit->place); y++)
            memcpy(to + size_t(y) * GST_VIDEO_FRAME_PLANE_STRIDE(video, 0), from + size_t(y) * GST_VIDEO_FRAME_PLANE_STRIDE(&placed, 0), rowBytes);
        gst_video_frame_unmap(&placed);
    }
    gst_video_frame_unmap(&source);
    gst_buffer_unref(wrapped);
}
