// The picture graph's frames, in process: a frame with a blurred fill is composed straight in
// the frame's YUV; on the board's own pictures it must be the frame the same composition gives
// when made in planar RGB and converted once with the frame's matrix (the way it was made
// before), to 45 dB in every plane.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

#include "picture_graph.h"
#include "test_support.h"
#include "vboard.h"
#include "video_layout.h"

namespace {

// The board's picture at `seconds` of the demo, as the player's snapshot writes it (each
// channel widened by bit replication, so its top bits are the board's RGB565 again).
std::vector<uint16_t> boardPicture(const std::string& folder, double seconds)
{
    std::string shot = folder + "/shot.png";
    std::vector<uint16_t> pixels;
    // Each call writes the same shot.png, so -y is needed for the later cases to replace it; the
    // picture is decoded before the next call overwrites it.
    CommandResult snapshot = runCommand(vorthaneCommand("snapshot -y --at " + std::to_string(seconds) + " -o " + shellQuoted(shot)));
    if (snapshot.exitCode != 0) {
        // ADD_FAILURE, since gtest's ASSERT macros return without a value and this function must
        // return one; the caller stops on the empty vector.
        ADD_FAILURE() << snapshot.err;
        return pixels;
    }
    Picture picture = decodePicture(shot, 0, VBOARD_WIDTH, VBOARD_HEIGHT);
    if (picture.rgb.size() != size_t(VBOARD_WIDTH) * VBOARD_HEIGHT * 3) return pixels;
    pixels.resize(size_t(VBOARD_WIDTH) * VBOARD_HEIGHT);
    for (size_t i = 0; i < pixels.size(); i++) {
        const unsigned char* rgb = picture.at(int(i % VBOARD_WIDTH), int(i / VBOARD_WIDTH));
        // Dropping the low bits undoes the widening exactly: a 5-bit red of 20 was written as (20
        // << 3) | (20 >> 2) = 165, and 165 >> 3 is 20 again.
        pixels[i] = uint16_t(((rgb[0] >> 3) << 11) | ((rgb[1] >> 2) << 5) | (rgb[2] >> 3));
    }
    return pixels;
}

// The frame as planar RGB composes it: the fill and the picture scaled and placed in GBRP, then
// one conversion to yuv420p, through ffmpeg's own graph parser.
AVFrame* composedInRgb(const VideoLayout& layout, const std::vector<uint16_t>& pixels)
{
    PicturePlace place = videoPicturePlace(&layout);
    // The fill is blurred at about an eighth of the frame's size, rounded down to an even number:
    // 1920x1080 gives 240x134, as 1080 / 16 is 67 in integers. Sigma follows the shorter side,
    // here 134 / 12 = 11.17.
    int smallWidth = (layout.width / 16) * 2, smallHeight = (layout.height / 16) * 2;
    double sigma = std::min(smallWidth, smallHeight) / 12.0;
    const char* matrix = videoIsHd(&layout) ? "bt709" : "bt601";
    char text[2048];
    // The arguments must keep the order of the placeholders. The fill is scaled to cover the small
    // size, cropped, blurred, darkened to 0.55 and enlarged; the picture is laid over it while
    // both are still RGB. The last scale keeps the size and is there for the matrix and the
    // limited range.
    snprintf(text, sizeof text,
             "buffer=video_size=%dx%d:pix_fmt=bgr24:time_base=1/60:pixel_aspect=1/1,split[a][b];"
             "[a]scale=%d:%d:flags=area:force_original_aspect_ratio=increase,crop=%d:%d,format=gbrp,gblur=sigma=%.2f,"
             "colorchannelmixer=rr=0.55:gg=0.55:bb=0.55,scale=%d:%d:flags=bilinear[back];"
             "[b]scale=%d:%d:flags=lanczos[front];"
             "[back][front]overlay=x=%d:y=%d:format=gbrp,"
             "scale=%d:%d:flags=lanczos:out_color_matrix=%s:out_range=tv,format=yuv420p,buffersink",
             VBOARD_WIDTH, VBOARD_HEIGHT, smallWidth, smallHeight, smallWidth, smallHeight, sigma, layout.width, layout.height,
             place.width, place.height, place.x, place.y, layout.width, layout.height, matrix);
    AVFilterGraph* graph = avfilter_graph_alloc();
    graph->nb_threads = 1;
    AVFilterInOut *inputs = nullptr, *outputs = nullptr;
    AVFrame* out = nullptr;
    if (avfilter_graph_parse2(graph, text, &inputs, &outputs) >= 0 && avfilter_graph_config(graph, nullptr) >= 0) {
        AVFilterContext *source = nullptr, *sink = nullptr;
        // The parser names the filter instances itself, so the two ends are found by their filter
        // type.
        for (unsigned i = 0; i < graph->nb_filters; i++) {
            if (strcmp(graph->filters[i]->filter->name, "buffer") == 0) source = graph->filters[i];
            if (strcmp(graph->filters[i]->filter->name, "buffersink") == 0) sink = graph->filters[i];
        }
        AVFrame* wide = av_frame_alloc();
        wide->format = AV_PIX_FMT_BGR24;
        wide->width = VBOARD_WIDTH;
        wide->height = VBOARD_HEIGHT;
        wide->pts = 0;
        // av_frame_get_buffer sizes the planes from the format, width and height, so those are set
        // first.
        if (source && sink && av_frame_get_buffer(wide, 0) >= 0) {
            for (int y = 0; y < VBOARD_HEIGHT; y++)
                for (int x = 0; x < VBOARD_WIDTH; x++) {
                    unsigned p = pixels[size_t(y) * VBOARD_WIDTH + x], r = p >> 11, g = (p >> 5) & 63, b = p & 31;
                    uint8_t* bgr = wide->data[0] + size_t(y) * wide->linesize[0] + 3 * x;
                    // Bytes go blue, green, red, as BGR24 wants. Repeating the top bits below
                    // makes full scale reach 255: a blue of 31 gives 248 | 7.
                    bgr[0] = uint8_t((b << 3) | (b >> 2));
                    bgr[1] = uint8_t((g << 2) | (g >> 4));
                    bgr[2] = uint8_t((r << 3) | (r >> 2));
                }
            out = av_frame_alloc();
            // On failure av_frame_free also sets out to null, which is how the caller learns of
            // it.
            if (av_buffersrc_add_frame(source, wide) < 0 || av_buffersink_get_frame(sink, out) < 0) av_frame_free(&out);
        }
        av_frame_free(&wide);
    }
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    // Frees the source and sink too; the frame in out holds its own reference to its data and
    // outlives the graph.
    avfilter_graph_free(&graph);
    return out;
}

// Peak signal-to-noise ratio of one 8-bit plane, in dB. The test's floor of 45 dB allows a mean
// squared error of about 2.06, since 255 * 255 / 10^4.5 = 2.06.
double planePsnr(const AVFrame* a, const AVFrame* b, int plane, int width, int height)
{
    double sum = 0;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            // Each frame is stepped by its own linesize, as rows may be padded differently in the
            // two.
            double d = double(a->data[plane][size_t(y) * a->linesize[plane] + x]) - b->data[plane][size_t(y) * b->linesize[plane] + x];
            sum += d * d;
        }
    double mse = sum / (double(width) * height);
    // Identical planes would divide by zero, so they count as 99 dB, above the floor.
    return mse == 0 ? 99 : 10 * log10(255.0 * 255.0 / mse);
}

class PictureGraphFrames : public ::testing::Test {
protected:
    // Named after the running test, so tests of this fixture don't share a folder.
    std::string folder = makeScratchFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    void TearDown() override { removeTree(folder); }
};

// Feeds the same RGB565 pixels to the picture graph and to composedInRgb for each size, then
// compares the results plane by plane.
TEST_F(PictureGraphFrames, BlurredFillFramesAreThoseOfTheRgbComposition)
{
    struct Case {
        int width, height;
        double seconds;
    } cases[] = {{1920, 1080, 2.25}, {1280, 720, 2.25}, {1080, 1920, 7.5}, {720, 576, 7.5}, {3840, 2160, 2.25}};
    for (const Case& c : cases) {
        std::vector<uint16_t> pixels = boardPicture(folder, c.seconds);
        ASSERT_FALSE(pixels.empty()) << "no snapshot at " << c.seconds << " s";
        VideoLayout layout = videoLayoutDefault();
        layout.width = c.width;
        layout.height = c.height;
        // Without a blurred fill by default the reference would show another composition, so the
        // comparison depends on this.
        ASSERT_EQ(layout.fill, FILL_BLUR);
        PictureGraph* graph = nullptr;
        const char* what = nullptr;
        ASSERT_GE(pictureGraphCreate(&graph, &layout, nullptr, &what), 0) << c.width << "x" << c.height << ": " << what;
        AVFrame* frame = av_frame_alloc();
        ASSERT_GE(pictureGraphRun(graph, pixels.data(), 0, frame), 0) << c.width << "x" << c.height;
        AVFrame* expected = composedInRgb(layout, pixels);
        ASSERT_NE(expected, nullptr) << c.width << "x" << c.height;
        // planePsnr checks no bounds: format and size must match before it reads three planes of
        // bytes.
        ASSERT_EQ(frame->format, AV_PIX_FMT_YUV420P);
        ASSERT_EQ(frame->width, c.width);
        ASSERT_EQ(frame->height, c.height);
        for (int plane = 0; plane < 3; plane++) {
            // Chroma planes are half the size each way, rounded up: 1920x1080 has 960x540.
            int w = plane ? (c.width + 1) / 2 : c.width, h = plane ? (c.height + 1) / 2 : c.height;
            EXPECT_GE(planePsnr(frame, expected, plane, w, h), 45.0) << c.width << "x" << c.height << " plane " << plane;
        }
        av_frame_free(&expected);
        av_frame_free(&frame);
        pictureGraphDestroy(graph);
    }
}

} // namespace
