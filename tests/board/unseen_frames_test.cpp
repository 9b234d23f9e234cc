// Discarding drawing (vboardDiscardDrawing): frames swapped while it is on go undrawn unless
// their pictures are needed, and every picture read (the front buffer, the back buffer a bare
// swap shows, the alpha planes a later blend reads) is the one drawing every frame leaves.
#include <random>
#include <string>

#include "board_fixture.h"

namespace {

// Frames by letter: A clears colour and alpha planes and draws; B clears colour only (alpha
// writes off) and draws; C draws over the earlier picture, blended; D blends with the alpha
// planes' values (and writes them), no clear; S swaps with nothing drawn (the back buffer is shown); T downloads
// new texels into the texture (no swap); R reads the front buffer (no swap).
struct UnseenRun {
    GrMipMapId_t texture;
    std::mt19937 rng;
    std::vector<uint16_t> texels;
    std::vector<Frame> reads;
};

int presented = 0;
void countPresented(void*, const uint16_t*, uint32_t) { presented++; }

void drawTriangles(UnseenRun& run, int count)
{
    std::uniform_real_distribution<float> pos(-20.0f, 660.0f), tex(0.0f, 64.0f), alpha(0.0f, 255.0f);
    for (int i = 0; i < count; i++) {
        GrVertex v[3];
        for (GrVertex& p : v) {
            p = vertex(pos(run.rng), pos(run.rng) * 0.75f, tex(run.rng), tex(run.rng));
            p.a = alpha(run.rng);
        }
        grDrawTriangle(&v[0], &v[1], &v[2]);
    }
}

void playFrame(UnseenRun& run, char kind)
{
    switch (kind) {
    case 'A':
    case 'B':
        grColorMask(FXTRUE, kind == 'A' ? FXTRUE : FXFALSE);
        grAlphaBlendFunction(GR_BLEND_ONE, GR_BLEND_ZERO, GR_BLEND_ONE, GR_BLEND_ZERO);
        grBufferClear((uint32_t)run.rng(), (GrAlpha_t)run.rng(), 0);
        drawTriangles(run, 12);
        grBufferSwap(0);
        break;
    case 'C':
    case 'D':
        // The board blends with the planes' alpha only while it writes them.
        grColorMask(FXTRUE, kind == 'D' ? FXTRUE : FXFALSE);
        if (kind == 'C') grAlphaBlendFunction(GR_BLEND_SRC_ALPHA, GR_BLEND_ONE_MINUS_SRC_ALPHA, GR_BLEND_ONE, GR_BLEND_ZERO);
        else grAlphaBlendFunction(GR_BLEND_DST_ALPHA, GR_BLEND_ONE_MINUS_DST_ALPHA, GR_BLEND_ONE, GR_BLEND_ZERO);
        drawTriangles(run, 12);
        grBufferSwap(0);
        break;
    case 'S':
        grBufferSwap(0);
        break;
    case 'T':
        for (uint16_t& t : run.texels) t = (uint16_t)run.rng();
        guTexDownloadMipMap(run.texture, run.texels.data(), nullptr);
        break;
    case 'R':
        run.reads.push_back(Frame(VBOARD_WIDTH * VBOARD_HEIGHT));
        EXPECT_EQ(vboardReadFrontBuffer(run.reads.back().data()), 1);
        break;
    }
}

// Plays `frames` (discarding drawing while it does when asked), then reads what is left: the
// front buffer, the back buffer through a bare swap, and the alpha planes through a frame that
// blends with them.
UnseenRun play(const std::string& frames, bool discard)
{
    UnseenRun run{0, std::mt19937(11), std::vector<uint16_t>(64 * 64), {}};
    // Both runs start from the same buffers and an empty texture memory.
    EXPECT_TRUE(grSstWinOpen(0, GR_RESOLUTION_640x480, GR_REFRESH_60Hz, GR_COLORFORMAT_RGBA, GR_ORIGIN_LOWER_LEFT, 2, 1));
    setModuleState();
    for (uint16_t& t : run.texels) t = (uint16_t)run.rng();
    run.texture = makeTexture(GR_TEXFMT_RGB_565, GR_LOD_64, GR_LOD_64, GR_ASPECT_1x1, GR_MIPMAP_DISABLE,
                              GR_TEXTURECLAMP_WRAP, GR_TEXTUREFILTER_BILINEAR, run.texels.data());
    guTexSource(run.texture);
    vboardDiscardDrawing(discard ? 1 : 0);
    EXPECT_EQ(vboardDrawingDiscarded(), discard ? 1 : 0);
    for (char kind : frames) playFrame(run, kind);
    vboardDiscardDrawing(0);
    for (char kind : std::string("RSRDR")) playFrame(run, kind);
    return run;
}

} // namespace

TEST_F(BoardTest, DiscardedFramesLeaveThePicturesDrawingEveryFrameLeaves)
{
    vboardSetPresenter(countPresented, nullptr);
    struct Case {
        const char* frames;
        bool skips; // some frame's picture is never needed, so never drawn
    } cases[] = {
        {"AAAAAA", true},  // only what the buffers hold at the end is drawn
        {"ABABAB", true},  // the alpha planes from a frame two swaps back
        {"AABBBB", true},  // ... and from one no buffer shows any more
        {"AAAC", true},    // a frame drawn over the back buffer's picture
        {"CAAAA", true},   // a frame with no clear first
        {"ABBD", false},   // a frame that reads alpha planes an unseen frame filled
        {"AATAC", false},  // new texels after unseen frames that sampled the old ones
        {"AARAA", false},  // the front buffer read while discarding
        {"ASAS", false},   // bare swaps show what unseen frames left
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        presented = 0;
        uint64_t before = vboardPixelsWritten();
        UnseenRun drawn = play(c.frames, false);
        uint64_t drawnPixels = vboardPixelsWritten() - before;
        int drawnPresented = presented;
        presented = 0;
        before = vboardPixelsWritten();
        UnseenRun unseen = play(c.frames, true);
        uint64_t unseenPixels = vboardPixelsWritten() - before;
        ASSERT_EQ(unseen.reads.size(), drawn.reads.size());
        for (size_t i = 0; i < drawn.reads.size(); i++) EXPECT_TRUE(unseen.reads[i] == drawn.reads[i]) << "read " << i;
        // The frames swapped while discarding reach no presenter, and are drawn only if needed.
        EXPECT_LT(presented, drawnPresented);
        if (c.skips) EXPECT_LT(unseenPixels, drawnPixels);
        else EXPECT_EQ(unseenPixels, drawnPixels);
    }
    vboardSetPresenter(nullptr, nullptr);
}

// Discarding changes nothing on the frame-parallel board, whose frames the presenter takes.
TEST_F(BoardTest, DiscardingLeavesFramesInParallelDrawn)
{
    vboardSetWorkers(2);
    vboardSetPresenter(countPresented, nullptr);
    presented = 0;
    UnseenRun run = play("AAAA", true);
    vboardFinish();
    EXPECT_EQ(presented, 4 + 2); // the four frames and the probes' two swaps
    vboardSetPresenter(nullptr, nullptr);
    vboardSetWorkers(0);
}
