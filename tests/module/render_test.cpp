// Projection of triVerts with its depth clamp and pixel nudging, and one patch drawn as 66 triangles.
#include <gtest/gtest.h>

#include <string.h>

#include "device/display_startup.h"
#include "glide_recorder.h"
#include "render/frame_pipeline.h"
#include "render/patch_drawing.h"
#include "render/vertex_projection.h"
#include "render_reference.h"
#include "scene/angle_tables.h"

static void setModel(int v, float x, float y, float z)
{
    triVerts[v] = GrVertex{};
    triVerts[v].x = x;
    triVerts[v].y = y;
    triVerts[v].z = z;
}

// A model x that lands on the given screen x at depth 0 (D = 350).
static float modelXFor(float screenX) { return (screenX - 320.0f) * 350.0f / 640.0f; }
static float modelYFor(float screenY) { return (screenY - 240.0f) * 350.0f / 480.0f; }

struct DepthCase {
    float z;
    float clamped;
};

TEST(VertexProjection, DepthClampKeepsTheDivisorAtLeastOne)
{
    const DepthCase cases[] = {{0.5f, 1}, {-0.5f, -1}, {0.0f, 0}, {-0.0f, 0}, {-1, -1}, {1, 1},
                               {-349.5f, -349}, {-400, -349}, {-349, -349}, {-348.5f, -348.5f},
                               {1e-7f, 1}, {-1e-7f, -1}, {1000, 1000}};
    for (const DepthCase& c : cases) {
        // Vertex 0 carries the case; the other two sit far off so nothing is nudged.
        setModel(0, 10, 20, c.z);
        setModel(1, -90, 90, 0);
        setModel(2, 90, -90, 0);
        projectTriangle();
        float depth = c.clamped + 350.0f;
        EXPECT_EQ(triVerts[0].z, c.clamped) << "z " << c.z;
        EXPECT_EQ(triVerts[0].x, 320.0f + 640.0f * 10.0f / depth) << "z " << c.z;
        EXPECT_EQ(triVerts[0].y, 240.0f + 480.0f * 20.0f / depth) << "z " << c.z;
    }
}

struct NudgeCase {
    const char* what;
    float model[3][3];   // x, y, z of the three vertices
    float screenX[3];    // expected after nudging
};

TEST(VertexProjection, NudgesSharedPixelsSideways)
{
    const NudgeCase cases[] = {
        {"all three at the centre", {{0, 0, -1}, {0, 0, 1}, {0, 0, 0}}, {326, 322, 320}},
        {"all three at (384, 240)", {{35, 0, 0}, {35, 0, 0}, {35, 0, 0}}, {390, 386, 384}},
        {"none shared", {{35, 0, 0}, {0, 35, 0}, {-35, 0, 0}}, {384, 320, 256}},
        {"only 1 and 2 shared", {{-35, 0, 0}, {35, 0, 0}, {35, 0, 0}}, {256, 386, 384}},
    };
    for (const NudgeCase& c : cases) {
        for (int v = 0; v < 3; v++)
            setModel(v, c.model[v][0], c.model[v][1], c.model[v][2]);
        projectTriangle();
        for (int v = 0; v < 3; v++)
            EXPECT_EQ(triVerts[v].x, c.screenX[v]) << c.what << ", vertex " << v;
    }
}

TEST(VertexProjection, PixelsAreWholePartsTowardZero)
{
    // -0.7 and 0.4 both truncate to 0: vertex 0 moves by 2 in the first pass.
    setModel(0, modelXFor(-0.7f), 0, 0);
    setModel(1, modelXFor(0.4f), 0, 0);
    setModel(2, modelXFor(200), 0, 0);
    projectTriangle();
    EXPECT_NEAR(triVerts[0].x, 1.3f, 1e-3);
    EXPECT_NEAR(triVerts[1].x, 0.4f, 1e-3);
    // -1.3 and -0.2 are pixels -1 and 0: nothing moves.
    setModel(0, modelXFor(-1.3f), 0, 0);
    setModel(1, modelXFor(-0.2f), 0, 0);
    setModel(2, modelXFor(200), 0, 0);
    projectTriangle();
    EXPECT_NEAR(triVerts[0].x, -1.3f, 1e-3);
    EXPECT_NEAR(triVerts[1].x, -0.2f, 1e-3);
}

TEST(VertexProjection, PairMovesOnlyTheLowerNumberedVertex)
{
    // 0 and 1 in pixel (100, 50), 2 at x 102.5 in the same row: vertex 0 goes to 102.x (test 1),
    // meets vertex 2 (test 2) and goes on to 104.x; the others stay.
    setModel(0, modelXFor(100.25f), modelYFor(50.5f), 0);
    setModel(1, modelXFor(100.5f), modelYFor(50.5f), 0);
    setModel(2, modelXFor(102.5f), modelYFor(50.5f), 0);
    projectTriangle();
    EXPECT_NEAR(triVerts[0].x, 104.25f, 1e-3);
    EXPECT_NEAR(triVerts[1].x, 100.5f, 1e-3);
    EXPECT_NEAR(triVerts[2].x, 102.5f, 1e-3);
    // Same column, different rows: not the same pixel.
    setModel(0, 0, modelYFor(10.5f), 0);
    setModel(1, 0, modelYFor(11.5f), 0);
    setModel(2, 0, modelYFor(12.5f), 0);
    projectTriangle();
    for (int v = 0; v < 3; v++) {
        EXPECT_EQ(triVerts[v].x, 320.0f);
        EXPECT_NEAR(triVerts[v].y, 10.5f + v, 1e-3) << "y never moves";
    }
}

class PatchDrawing : public ::testing::Test {
protected:
    void SetUp() override
    {
        memset(triVerts, 0, sizeof triVerts);
        buildAngleTables();
        buildPatches();
        sphereTexture = 41;
        recorderReset();
    }
    // Draws the patch at the spin and checks all 66 triangles against the reference.
    void expectDrawnAsReference(const SpherePatch& patch, int spin, const char* name)
    {
        recorderReset();
        spinAngle = spin;
        drawPatch(patch);
        ASSERT_EQ(recorderCallCount(), 1 + TRIANGLES_PER_PATCH) << name;
        EXPECT_STREQ(recorderCall(0)->name, "guTexSource");
        EXPECT_EQ(recorderCall(0)->arg[0], 41.0);
        ReferenceTriangle triangles[TRIANGLES_PER_PATCH];
        referenceTriangles(triangles);
        for (int n = 0; n < TRIANGLES_PER_PATCH; n++) {
            const RecordedCall* call = recorderCall(1 + n);
            ASSERT_STREQ(call->name, "grDrawTriangle");
            GrVertex expected[3];
            referenceScreenTriangle(patch, spin, triangles[n], expected);
            for (int v = 0; v < 3; v++)
                ASSERT_TRUE(sameVertex(call->vertex[v], expected[v]))
                    << name << " spin " << spin << " triangle " << n << " vertex " << v << ": got ("
                    << call->vertex[v].x << ", " << call->vertex[v].y << ", " << call->vertex[v].z << ") s "
                    << call->vertex[v].tmuvtx[0].sow << " t " << call->vertex[v].tmuvtx[0].tow << ", expected ("
                    << expected[v].x << ", " << expected[v].y << ", " << expected[v].z << ")";
        }
    }
};

TEST(PatchCutting, ReferenceOrderIsTheListedOne)
{
    // The reference itself, against the listed first and last pairs.
    ReferenceTriangle t[TRIANGLES_PER_PATCH];
    referenceTriangles(t);
    const int firstPair[11][3] = {{0, 7, 1},  {1, 7, 8},  {2, 8, 9},  {3, 9, 10}, {4, 10, 11}, {5, 11, 12},
                                  {1, 8, 2},  {2, 9, 3},  {3, 10, 4}, {4, 11, 5}, {5, 12, 6}};
    for (int n = 0; n < 11; n++)
        for (int v = 0; v < 3; v++)
            EXPECT_EQ(t[n].point[v], firstPair[n][v]) << n;
    const int lastPair[3][3] = {{0, 37, 31}, {31, 37, 38}, {31, 38, 32}};
    EXPECT_EQ(memcmp(t[55].point, lastPair[0], sizeof lastPair[0]), 0);
    EXPECT_EQ(memcmp(t[56].point, lastPair[1], sizeof lastPair[1]), 0);
    EXPECT_EQ(memcmp(t[61].point, lastPair[2], sizeof lastPair[2]), 0);
    EXPECT_EQ(t[60].point[0], 35);
    EXPECT_EQ(t[60].point[2], 42);
    EXPECT_EQ(t[65].point[1], 42);
    EXPECT_EQ(t[65].point[2], 36);
}

TEST_F(PatchDrawing, SixtySixTrianglesInOrderAtEverySpin)
{
    struct {
        const char* name;
        const SpherePatch* patch;
    } patches[] = {{"patchA", &patchA}, {"patchB", &patchB}, {"patchC", &patchC}, {"mirrorD", &mirrorD}};
    // 15 and 359 take azimuth 345 and 270 across the wrap (indices 0 and 269).
    for (int spin : {0, 15, 180, 359})
        for (auto& p : patches)
            expectDrawnAsReference(*p.patch, spin, p.name);
}

TEST_F(PatchDrawing, PolesStayOnTheAxisAndThePatchIsUnchanged)
{
    SpherePatch before;
    memcpy(before, patchC, sizeof before);
    for (int spin : {0, 90, 271}) {
        recorderReset();
        spinAngle = spin;
        drawPatch(patchC);
        EXPECT_EQ(memcmp(before, patchC, sizeof before), 0);
        // Only x may be nudged, when a row-0 point lands on the pole's pixel.
        const GrVertex& pole = recorderCall(1)->vertex[0];
        EXPECT_GE(pole.x, 320.0f);
        EXPECT_LE(pole.x, 340.0f);
        EXPECT_EQ(pole.y, 240.0f + 480.0f * 50.0f / 350.0f);
        recorderReset();
        drawPatch(mirrorC);
        EXPECT_EQ(recorderCall(1)->vertex[0].y, 240.0f + 480.0f * -50.0f / 350.0f);
    }
}
