// The video's frame through a libavfilter graph:
//   buffer (BGR24) -> [compose: scale, fill] -> [drawtext] -> scale to yuv420p -> buffersink
// (a blurred fill is composed in yuv420p already; its last step then passes the frame on as it is).
// The composing part is written as filter-graph text (numbers and colours only); the text and
// the font's path are set as options of their own, so nothing the user types is ever parsed
// as graph syntax.
#include "picture_graph.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/opt.h>
}

#include "fault_point.h"
#include "vboard.h"

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#define PICTURE_WIDEN_SSSE3 1
#endif

struct PictureGraph {
    AVFilterGraph* graph;
    AVFilterContext* source;
    AVFilterContext* sink;
    AVFrame* wide;            // the picture widened to BGR24, swscale's fast input
};

// Seconds the text takes to fade out at the end of its time.
static const double OVERLAY_FADE = 0.5;

// What lies between the source and the text: the picture scaled and placed on its fill, in
// planar RGB so the fill, the picture and the text meet in one colour space before the one
// conversion to the frame's YUV; a blurred fill in the frame's YUV (below).
static std::string composeText(const VideoLayout* layout)
{
    PicturePlace place = videoPicturePlace(layout);
    const char* flags = layout->scale == SCALE_CRISP ? "neighbor" : "lanczos";
    char text[1024];
    if (place.width == layout->width && place.height == layout->height) {
        if (place.width == VBOARD_WIDTH && place.height == VBOARD_HEIGHT) return "[in]null[out]";
        snprintf(text, sizeof text, "[in]scale=%d:%d:flags=%s[out]", place.width, place.height, flags);
    } else if (layout->fill == FILL_COLOR) {
        snprintf(text, sizeof text, "[in]scale=%d:%d:flags=%s,format=gbrp,pad=%d:%d:%d:%d:color=0x%06X[out]", place.width,
                 place.height, flags, layout->width, layout->height, place.x, place.y, unsigned(layout->fillColor));
    } else {
        // The blur is made at an eighth of the frame's size and scaled up: the same look as a
        // blur at full size (nothing sharp is left to lose) for a sixtieth of the work. Both
        // halves are scaled straight into the frame's YUV and meet there: half the samples of
        // planar RGB to scale and place, and no conversion of the whole frame after them.
        const char* matrix = videoIsHd(layout) ? "bt709" : "bt601";
        int smallWidth = (layout->width / 16) * 2, smallHeight = (layout->height / 16) * 2;
        if (smallWidth < 2) smallWidth = 2;
        if (smallHeight < 2) smallHeight = 2;
        double sigma = (smallWidth < smallHeight ? smallWidth : smallHeight) / 12.0;
        snprintf(text, sizeof text,
                 "[in]split[a][b];"
                 "[a]scale=%d:%d:flags=area:force_original_aspect_ratio=increase,crop=%d:%d,format=gbrp,"
                 "gblur=sigma=%.2f,colorchannelmixer=rr=0.55:gg=0.55:bb=0.55,"
                 "scale=%d:%d:flags=bilinear:out_color_matrix=%s:out_range=tv,format=yuv420p[back];"
                 "[b]scale=%d:%d:flags=%s+full_chroma_inp:out_color_matrix=%s:out_range=tv,format=yuv420p[front];"
                 "[back][front]overlay=x=%d:y=%d:format=yuv420[out]",
                 smallWidth, smallHeight, smallWidth, smallHeight, sigma, layout->width, layout->height, matrix, place.width,
                 place.height, flags, matrix, place.x, place.y);
    }
    return text;
}

// Whether composeText's picture leaves in the frame's YUV already, needing no conversion.
static bool composedInYuv(const VideoLayout* layout)
{
    PicturePlace place = videoPicturePlace(layout);
    return layout->fill == FILL_BLUR && (place.width != layout->width || place.height != layout->height);
}

static int addFilter(AVFilterGraph* graph, AVFilterContext** filter, const char* type, const char* name, const char* args)
{
    return avfilter_graph_create_filter(filter, avfilter_get_by_name(type), name, args, nullptr, graph);
}

// The overlay's text: white with a dark border, so it reads on any picture, at the place asked,
// fading out at the end of its time.
static int addText(PictureGraph* picture, AVFilterContext** text, const VideoLayout* layout, const char* overlayText)
{
    const AVFilter* drawtext = avfilter_get_by_name("drawtext");
    if (!drawtext) return AVERROR_FILTER_NOT_FOUND;
    *text = avfilter_graph_alloc_filter(picture->graph, drawtext, "text");
    if (!*text) return AVERROR(ENOMEM);
    int size = videoOverlayFontSize(layout);
    int margin = size * 4 / 5;
    static const char* const columns[] = {"%d", "(w-tw)/2", "w-tw-%d"};
    static const char* const rows[] = {"%d", "h-th-%d"};
    char x[64], y[64], number[32], border[32], spacing[32];
    snprintf(x, sizeof x, columns[layout->overlayPlace % 3], margin);
    snprintf(y, sizeof y, rows[layout->overlayPlace / 3], margin);
    snprintf(number, sizeof number, "%d", size);
    snprintf(border, sizeof border, "%d", size / 14 > 1 ? size / 14 : 1);
    int status = 0;
    auto set = [&](const char* key, const char* value) {
        if (status >= 0) status = av_opt_set(*text, key, value, AV_OPT_SEARCH_CHILDREN);
    };
    set("fontfile", layout->overlayFont);
    set("text", overlayText);
    set("expansion", "none");
    set("fontsize", number);
    set("fontcolor", "white");
    set("bordercolor", "black@0.8");
    set("borderw", border);
    // A text fitted on two lines (overlay_text.cpp) has them apart by a third of its size.
    snprintf(spacing, sizeof spacing, "%d", size / 3);
    set("line_spacing", spacing);
    set("x", x);
    set("y", y);
    if (layout->overlaySeconds > 0) {
        char enable[64], alpha[128];
        double seconds = layout->overlaySeconds, fade = seconds > 2 * OVERLAY_FADE ? OVERLAY_FADE : seconds / 2;
        snprintf(enable, sizeof enable, "lt(t,%.4f)", seconds);
        snprintf(alpha, sizeof alpha, "if(lt(t,%.4f),1,max(0,(%.4f-t)/%.4f))", seconds - fade, seconds, fade);
        set("enable", enable);
        set("alpha", alpha);
    }
    if (status >= 0) status = avfilter_init_str(*text, nullptr);
    return status;
}

// Builds the graph into `picture`; on failure the caller frees what was made.
static int buildGraph(PictureGraph* picture, const VideoLayout* layout, const char* overlayText, const char** what)
{
    *what = "out of memory";
    picture->graph = avfilter_graph_alloc();
    picture->wide = av_frame_alloc();
    if (!picture->graph || !picture->wide) return AVERROR(ENOMEM);
    // One thread: the filters' own slice threads follow the cores, and the scaler cut into
    // slices rounds differently at their edges, so the picture would depend on the machine.
    // The encoder converts several pictures at once instead.
    picture->graph->nb_threads = 1;
    picture->wide->format = AV_PIX_FMT_BGR24;
    picture->wide->width = VBOARD_WIDTH;
    picture->wide->height = VBOARD_HEIGHT;
    int status = av_frame_get_buffer(picture->wide, 0);
    if (status < 0) return status;

    bool hd = videoIsHd(layout);
    char args[256];
    snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/%d:pixel_aspect=1/1", VBOARD_WIDTH, VBOARD_HEIGHT,
             int(AV_PIX_FMT_BGR24), layout->fps);
    *what = "cannot set up the picture's scaling";
    AVFilterContext *convert = nullptr, *format = nullptr, *text = nullptr;
    status = addFilter(picture->graph, &picture->source, "buffer", "in", args);
    // The frame's YUV: limited range, BT.709 for HD frames and BT.601 for the board's own, as
    // the stream's colour tags say.
    snprintf(args, sizeof args, "w=%d:h=%d:flags=%s:out_color_matrix=%s:out_range=tv", layout->width, layout->height,
             layout->scale == SCALE_CRISP ? "neighbor" : "lanczos", hd ? "bt709" : "bt601");
    if (status >= 0) {
        if (composedInYuv(layout))
            status = addFilter(picture->graph, &convert, "null", "convert", nullptr);
        else
            status = addFilter(picture->graph, &convert, "scale", "convert", args);
    }
    if (status >= 0) status = addFilter(picture->graph, &format, "format", "yuv", "pix_fmts=yuv420p");
    if (status >= 0) status = addFilter(picture->graph, &picture->sink, "buffersink", "out", nullptr);
    if (status >= 0 && overlayText) {
        *what = "cannot set up the overlay's text (is the font a TrueType or OpenType file?)";
        status = addText(picture, &text, layout, overlayText);
    }
    if (status < 0) return status;
    *what = "cannot set up the picture's scaling";
    AVFilterContext* afterCompose = text ? text : convert;
    if (text) status = avfilter_link(text, 0, convert, 0);
    if (status >= 0) status = avfilter_link(convert, 0, format, 0);
    if (status >= 0) status = avfilter_link(format, 0, picture->sink, 0);
    if (status < 0) return status;

    AVFilterInOut* inputs = avfilter_inout_alloc();
    AVFilterInOut* outputs = avfilter_inout_alloc();
    if (!inputs || !outputs) {
        avfilter_inout_free(&inputs);
        avfilter_inout_free(&outputs);
        return AVERROR(ENOMEM);
    }
    // The parsed text's open ends: its [in] is fed by the source, its [out] feeds what follows.
    outputs->name = av_strdup("in");
    outputs->filter_ctx = picture->source;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = afterCompose;
    status = avfilter_graph_parse_ptr(picture->graph, composeText(layout).c_str(), &inputs, &outputs, nullptr);
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    if (status >= 0) status = avfilter_graph_config(picture->graph, nullptr);
    return status;
}

int pictureGraphCreate(PictureGraph** out, const VideoLayout* layout, const char* overlayText, const char** what)
{
    PictureGraph* picture = new (std::nothrow) PictureGraph{};
    *what = "out of memory";
    if (!picture) return AVERROR(ENOMEM);
    int status = buildGraph(picture, layout, overlayText, what);
    if (status < 0) {
        pictureGraphDestroy(picture);
        return status;
    }
    *out = picture;
    return status;
}


// RGB565 to swscale's B, G, R bytes, each channel widened by bit replication as the PNG output
// widens it (rgb565ToRgb888): 5 bits abcde become abcdeabc, 6 bits abcdef become abcdefab.
static void widenRow(const uint16_t* row, uint8_t* out, int count)
{
    for (int x = 0; x < count; x++, out += 3) {
        unsigned p = row[x], r = p >> 11, g = (p >> 5) & 63, b = p & 31;
        out[0] = uint8_t((b << 3) | (b >> 2));
        out[1] = uint8_t((g << 2) | (g >> 4));
        out[2] = uint8_t((r << 3) | (r >> 2));
    }
}

#ifdef PICTURE_WIDEN_SSSE3
// The same, sixteen pixels at a time: each channel widened in 16-bit lanes and packed to bytes,
// then the three channels' bytes shuffled into the 48 bytes of B, G, R.
__attribute__((target("ssse3"))) static void widenRowSsse3(const uint16_t* row, uint8_t* out, int count)
{
    // Output bytes 16k .. 16k + 15 are pixel (16k + j) / 3's channel (16k + j) % 3.
    static const struct Interleave {
        int8_t take[3][3][16]; // [output vector][channel: B, G, R][byte]
        Interleave() : take{}
        {
            for (int k = 0; k < 3; k++)
                for (int j = 0; j < 16; j++)
                    for (int channel = 0; channel < 3; channel++)
                        take[k][channel][j] = (16 * k + j) % 3 == channel ? int8_t((16 * k + j) / 3) : int8_t(-1);
        }
    } interleave;
    const __m128i five = _mm_set1_epi16(31), six = _mm_set1_epi16(63);
    auto widen5 = [](__m128i v) { return _mm_or_si128(_mm_slli_epi16(v, 3), _mm_srli_epi16(v, 2)); };
    auto widen6 = [](__m128i v) { return _mm_or_si128(_mm_slli_epi16(v, 2), _mm_srli_epi16(v, 4)); };
    int x = 0;
    for (; x + 16 <= count; x += 16, out += 48) {
        __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
        __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x + 8));
        __m128i channels[3] = {
            _mm_packus_epi16(widen5(_mm_and_si128(low, five)), widen5(_mm_and_si128(high, five))),
            _mm_packus_epi16(widen6(_mm_and_si128(_mm_srli_epi16(low, 5), six)), widen6(_mm_and_si128(_mm_srli_epi16(high, 5), six))),
            _mm_packus_epi16(widen5(_mm_srli_epi16(low, 11)), widen5(_mm_srli_epi16(high, 11))),
        };
        for (int k = 0; k < 3; k++) {
            __m128i bytes = _mm_setzero_si128();
            for (int channel = 0; channel < 3; channel++)
                bytes = _mm_or_si128(bytes, _mm_shuffle_epi8(channels[channel],
                                                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(interleave.take[k][channel]))));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * k), bytes);
        }
    }
    widenRow(row + x, out, count - x);
}
#endif

static void widen(const uint16_t* pixels, AVFrame* wide)
{
#ifdef PICTURE_WIDEN_SSSE3
    static const bool ssse3 = __builtin_cpu_supports("ssse3") != 0;
#endif
    for (int y = 0; y < VBOARD_HEIGHT; y++) {
        const uint16_t* row = pixels + size_t(y) * VBOARD_WIDTH;
        uint8_t* out = wide->data[0] + size_t(y) * wide->linesize[0];
#ifdef PICTURE_WIDEN_SSSE3
        if (ssse3) {
            widenRowSsse3(row, out, VBOARD_WIDTH);
            continue;
        }
#endif
        widenRow(row, out, VBOARD_WIDTH);
    }
}

int pictureGraphRun(PictureGraph* picture, const uint16_t* pixels, int64_t pts, AVFrame* out)
{
    // The graph may still hold the last frame's buffer; a fresh one is written then.
    int status = av_frame_make_writable(picture->wide);
    if (status < 0) return status;
    widen(pixels, picture->wide);
    picture->wide->pts = pts;
    status = av_buffersrc_add_frame_flags(picture->source, picture->wide, AV_BUFFERSRC_FLAG_KEEP_REF);
    if (status < 0) return status;
    av_frame_unref(out);
    status = av_buffersink_get_frame(picture->sink, out);
    if (faultPoint("picture.graph")) status = AVERROR(EINVAL);
    return status;
}

void pictureGraphDestroy(PictureGraph* picture)
{
    if (!picture) return;
    avfilter_graph_free(&picture->graph);
    av_frame_free(&picture->wide);
    delete picture;
}
