// Coverage, culling, fans, dither, colour mask and blend of the board's rasterizer and pixel
// pipeline, checked against slow obvious references.
#include <math.h>

#include <random>
#include <set>

#include "board_fixture.h"

namespace {

// The coverage rule written out as edge functions on the 12.4 vertices: a pixel centre is in
// when it is strictly inside every edge, or exactly on an edge that is a left edge (inside
// towards +x) or a horizontal edge with the inside towards +y.
bool referenceCovers(const GrVertex& a, const GrVertex& b, const GrVertex& c, int px, int py)
{
    int64_t x[3] = {(int64_t)(a.x * 16), (int64_t)(b.x * 16), (int64_t)(c.x * 16)};
    int64_t y[3] = {(int64_t)(a.y * 16), (int64_t)(b.y * 16), (int64_t)(c.y * 16)};
    int64_t area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
    if (area == 0) return false;
    if (area < 0) { std::swap(x[1], x[2]); std::swap(y[1], y[2]); } // inside to the left of each edge
    int64_t cx = 16 * px + 8, cy = 16 * py + 8;
    for (int i = 0; i < 3; i++) {
        int j = (i + 1) % 3;
        int64_t ex = x[j] - x[i], ey = y[j] - y[i];
        int64_t e = ex * (cy - y[i]) - ey * (cx - x[i]);
        if (e < 0) return false;
        if (e == 0) {
            // Inside lies towards (-ey, ex).
            bool inclusive = -ey > 0 || (ey == 0 && ex > 0);
            if (!inclusive) return false;
        }
    }
    return true;
}

} // namespace

TEST_F(BoardTest, TrianglesCoverExactlyThePixelsOfTheReferenceRule)
{
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> coord(-20.0f, 100.0f);
    for (int n = 0; n < 300; n++) {
        GrVertex v[3];
        for (GrVertex& p : v) p = colouredVertex(coord(rng), coord(rng), 255, 255, 255);
        if (n % 3 == 0) v[1].y = v[0].y;      // flat edges
        if (n % 5 == 0) v[2].x = v[1].x;      // vertical edges
        if (n % 7 == 0) v[0].x = 40.5f, v[0].y = 40.5f; // a vertex on a pixel centre
        grBufferClear(0, 0xFF, 0);
        grDrawTriangle(&v[0], &v[1], &v[2]);
        Frame frame = swapAndRead();
        for (int py = 0; py < 100; py++)
            for (int px = 0; px < 100; px++)
                ASSERT_EQ(pixelAt(frame, px, py) != 0, referenceCovers(v[0], v[1], v[2], px, py))
                    << "triangle " << n << " pixel " << px << "," << py;
    }
}

TEST_F(BoardTest, ClosedMeshCoversEveryPixelOnce)
{
    // A 17x13 grid over the whole screen, inner points moved by fractions of a pixel (some on
    // pixel centres and edges of the 1/16 grid), each cell cut along a random diagonal.
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> jitter(-15.0f, 15.0f);
    const int nx = 17, ny = 13;
    std::vector<GrVertex> grid(nx * ny);
    for (int j = 0; j < ny; j++)
        for (int i = 0; i < nx; i++) {
            float x = 640.0f * i / (nx - 1), y = 480.0f * j / (ny - 1);
            if (i > 0 && i < nx - 1) x += (i % 4 == 0) ? 0.5f : jitter(rng);
            if (j > 0 && j < ny - 1) y += (j % 4 == 0) ? 0.5f : jitter(rng);
            grid[j * nx + i] = colouredVertex(x, y, 255, 255, 255);
        }
    grBufferClear(0, 0xFF, 0);
    uint64_t before = vboardPixelsWritten();
    for (int j = 0; j + 1 < ny; j++)
        for (int i = 0; i + 1 < nx; i++) {
            const GrVertex& a = grid[j * nx + i];
            const GrVertex& b = grid[j * nx + i + 1];
            const GrVertex& c = grid[(j + 1) * nx + i + 1];
            const GrVertex& d = grid[(j + 1) * nx + i];
            if (rng() & 1) {
                grDrawTriangle(&a, &b, &c);
                grDrawTriangle(&a, &c, &d);
            } else {
                grDrawTriangle(&a, &b, &d);
                grDrawTriangle(&b, &c, &d);
            }
        }
    Frame frame = swapAndRead();
    // Every pixel drawn at least once, and exactly as many writes as pixels: once each.
    for (size_t i = 0; i < frame.size(); i++) ASSERT_NE(frame[i], 0) << "gap at pixel " << i;
    EXPECT_EQ(vboardPixelsWritten() - before, (uint64_t)VBOARD_WIDTH * VBOARD_HEIGHT);
}

TEST_F(BoardTest, CullingFollowsTheAreaOfTheVerticesAsPassed)
{
    // a = (0,0), b = (1,0), c = (0,1), scaled: area > 0 (counter-clockwise on this screen).
    GrVertex a = colouredVertex(100, 100, 255, 255, 255), b = colouredVertex(200, 100, 255, 255, 255),
             c = colouredVertex(100, 200, 255, 255, 255);
    struct Row {
        GrCullMode_t mode;
        bool reversed;
        bool drawn;
    } rows[] = {
        {GR_CULL_DISABLE, false, true},  {GR_CULL_DISABLE, true, true},
        {GR_CULL_POSITIVE, false, false}, {GR_CULL_POSITIVE, true, true},
        {GR_CULL_NEGATIVE, false, true},  {GR_CULL_NEGATIVE, true, false},
    };
    for (const Row& row : rows) {
        grCullMode(row.mode);
        uint64_t before = vboardPixelsWritten();
        if (row.reversed) grDrawTriangle(&a, &c, &b);
        else grDrawTriangle(&a, &b, &c);
        EXPECT_EQ(vboardPixelsWritten() > before, row.drawn) << "mode " << row.mode << " reversed " << row.reversed;
    }
    // Zero area draws nothing in any mode, even when snapping would not collapse it... and a
    // line does not either.
    GrVertex d = colouredVertex(300, 300, 255, 255, 255);
    for (GrCullMode_t mode : {GR_CULL_DISABLE, GR_CULL_POSITIVE, GR_CULL_NEGATIVE}) {
        grCullMode(mode);
        uint64_t before = vboardPixelsWritten();
        grDrawTriangle(&a, &d, &a);
        grDrawTriangle(&a, &b, &b);
        EXPECT_EQ(vboardPixelsWritten(), before);
    }
}

TEST_F(BoardTest, BackdropWindingIsKeptUnderPositiveCulling)
{
    // The module's backdrop triangle 0: area -76800, kept by GR_CULL_POSITIVE.
    GrVertex v[3] = {colouredVertex(320, 240, 255, 255, 255), colouredVertex(320, 480, 255, 255, 255),
                     colouredVertex(640, 480, 255, 255, 255)};
    grCullMode(GR_CULL_POSITIVE);
    uint64_t before = vboardPixelsWritten();
    grDrawPolygonVertexList(3, v);
    EXPECT_GT(vboardPixelsWritten(), before);
}

TEST_F(BoardTest, PolygonListIsAFanCulledTriangleByTriangle)
{
    // A convex pentagon with its fan, then the same three triangles one by one.
    GrVertex p[5] = {colouredVertex(300, 300, 255, 0, 0), colouredVertex(400, 320, 0, 255, 0),
                     colouredVertex(420, 400, 0, 0, 255), colouredVertex(350, 450, 255, 255, 0),
                     colouredVertex(280, 380, 0, 255, 255)};
    grDrawPolygonVertexList(5, p);
    Frame fan = swapAndRead();
    grBufferClear(0, 0xFF, 0);
    for (int i = 1; i <= 3; i++) grDrawTriangle(&p[0], &p[i], &p[i + 1]);
    Frame single = swapAndRead();
    EXPECT_EQ(fan, single);

    // Reversing the middle vertex pair flips one triangle's winding: under culling only that
    // one goes.
    GrVertex q[4] = {p[0], p[1], p[3], p[2]}; // triangles (0,1,3) ccw and (0,3,2) cw
    grCullMode(GR_CULL_NEGATIVE);
    grBufferClear(0, 0xFF, 0);
    grDrawPolygonVertexList(4, q);
    Frame culled = swapAndRead();
    grCullMode(GR_CULL_DISABLE);
    grBufferClear(0, 0xFF, 0);
    grDrawTriangle(&q[0], &q[1], &q[2]);
    Frame expected = swapAndRead();
    EXPECT_EQ(culled, expected);
    grDrawPolygonVertexList(2, q); // fewer than three vertices: nothing
    grDrawPolygonVertexList(0, nullptr);
}

TEST_F(BoardTest, WritesAndClearsAreDitheredFourByFour)
{
    const uint32_t grey = 0x646464; // 100: not a 565 value
    GrVertex v[4] = {colouredVertex(0, 0, 100, 100, 100), colouredVertex(16, 0, 100, 100, 100),
                     colouredVertex(16, 8, 100, 100, 100), colouredVertex(0, 8, 100, 100, 100)};
    grDrawTriangle(&v[0], &v[1], &v[2]);
    grDrawTriangle(&v[0], &v[2], &v[3]);
    Frame drawn = swapAndRead();
    grBufferClear((grey << 8) | 0xFF, 0xFF, 0); // RGBA colour format: 0xRRGGBBAA
    Frame cleared = swapAndRead();
    std::set<uint16_t> seen;
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 16; x++) {
            int row = VBOARD_HEIGHT - 1 - y;
            EXPECT_EQ(pixelAt(drawn, x, y), dithered565(grey, row, x)) << x << "," << y;
            EXPECT_EQ(pixelAt(cleared, x, y), dithered565(grey, row, x)) << x << "," << y;
            seen.insert(pixelAt(drawn, x, y));
        }
    EXPECT_GE(seen.size(), 2u) << "a colour between 565 steps comes out as a pattern";
}

TEST_F(BoardTest, ColourMaskAndBlendFactors)
{
    GrVertex v[3] = {colouredVertex(0, 0, 255, 255, 255), colouredVertex(64, 0, 255, 255, 255),
                     colouredVertex(0, 64, 255, 255, 255)};
    grBufferClear(0x00FF00FF, 0xFF, 0); // green
    grColorMask(FXFALSE, FXFALSE);
    grDrawTriangle(&v[0], &v[1], &v[2]);
    EXPECT_EQ(pixelAt(swapAndRead(), 2, 2), 0x07E0) << "no colour writes: the clear stays";

    grColorMask(FXTRUE, FXFALSE);
    struct Row {
        GrAlphaBlendFnc_t src, dst;
        uint16_t expected; // white drawn over green
    } rows[] = {
        {GR_BLEND_ONE, GR_BLEND_ZERO, 0xFFFF},
        {GR_BLEND_ZERO, GR_BLEND_ONE, 0x07E0},
        {GR_BLEND_ZERO, GR_BLEND_ZERO, 0x0000},
        {GR_BLEND_SRC_ALPHA, GR_BLEND_ONE_MINUS_SRC_ALPHA, 0xFFFF}, // alpha 255: the source replaces
        {GR_BLEND_ONE, GR_BLEND_ONE, 0xFFFF},                       // saturates
    };
    for (const Row& row : rows) {
        grBufferClear(0x00FF00FF, 0xFF, 0);
        grAlphaBlendFunction(row.src, row.dst, GR_BLEND_ONE, GR_BLEND_ZERO);
        grDrawTriangle(&v[0], &v[1], &v[2]);
        Frame f = swapAndRead();
        EXPECT_EQ(pixelAt(f, 2, 2), row.expected) << row.src << "/" << row.dst;
        EXPECT_EQ(pixelAt(f, 100, 100), 0x07E0);
    }
}

// Vertices the application should never send: far off the screen, infinite, not a number, or
// with absurd texture coordinates and w. The board must stay inside its buffers and textures,
// draw nothing for a vertex that is not a number, and still clip what it does draw.
TEST_F(BoardTest, HostileVerticesStayInsideTheBoard)
{
    setModuleState();
    std::vector<uint16_t> texels(87381, 0x07E0);
    GrMipMapId_t id = guTexAllocateMemory(GR_TMU0, 3, 256, 256, GR_TEXFMT_RGB_565, GR_MIPMAP_NEAREST_DITHER, GR_LOD_1,
                                          GR_LOD_256, GR_ASPECT_1x1, 0, 0, 1, 1, 0.0f, 0);
    guTexDownloadMipMap(id, texels.data(), nullptr);
    guTexSource(id);
    const float inf = INFINITY, nan = NAN;
    struct Row {
        float x[3], y[3], s, oow;
        bool drawsSomething;
    } rows[] = {
        {{-1e30f, 1e30f, 0}, {-1e30f, -1e30f, 1e30f}, 0, 1, true},          // pinned to the 12.4 range
        {{-5000, 5000, 0}, {-5000, -5000, 5000}, 0, 1, true},               // covers the screen, clipped
        {{0, 600, 0}, {0, 0, 400}, 1e30f, 1, true},                        // s far out of range
        {{0, 600, 0}, {0, 0, 400}, 3, 0, true},                            // w at infinity: s, t read 0
        {{0, 600, 0}, {0, 0, 400}, 3, -1, true},                           // w behind the eye
        {{0, 600, 0}, {0, 0, 400}, 3, 1e-30f, true},                       // a tiny 1/w
        {{0, 600, 0}, {0, 0, 400}, nan, nan, true},                        // texture values not numbers
        {{nan, 600, 0}, {0, 0, 400}, 0, 1, false},                         // position not a number
        {{0, inf, 0}, {0, 0, 400}, 0, 1, false},                           // position infinite
    };
    for (const Row& r : rows) {
        GrVertex v[3];
        for (int i = 0; i < 3; i++) {
            v[i] = vertex(r.x[i], r.y[i], r.s * (float)i, r.s);
            v[i].oow = r.oow;
        }
        for (int mode : {1, 0}) {
            vboardSetFastPath(mode);
            uint64_t before = vboardPixelsWritten();
            grDrawTriangle(&v[0], &v[1], &v[2]);
            grDrawTriangle(&v[0], &v[2], &v[1]);
            uint64_t drawn = vboardPixelsWritten() - before;
            EXPECT_EQ(drawn > 0, r.drawsSomething) << "row with x0 " << r.x[0] << " mode " << mode;
            EXPECT_LE(drawn, 2u * VBOARD_WIDTH * VBOARD_HEIGHT);
        }
    }
}
