// The frame pipeline over sequences of frames: pulse level, ripple and relax, drift speed, spin and the call order.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "device/display_startup.h"
#include "glide_recorder.h"
#include "render/frame_pipeline.h"
#include "render/vertex_projection.h"
#include "render_reference.h"
#include "scene/angle_tables.h"
#include "scene/cloud_backdrop.h"
#include "scene/sphere_patches.h"

static const double sphereHandle = 41, cloudHandle = 42;

class FramePipeline : public ::testing::Test {
protected:
    VisModule module{};
    void SetUp() override
    {
        memset(triVerts, 0, sizeof triVerts);
        buildAngleTables();
        buildPatches();
        buildBackdrop();
        resetFrameState();
        sphereTexture = 41;
        cloudTexture = 42;
        module.channelCount = 2;
    }
    // The last channel's first ten bins all at one value; the other channel and bins left alone.
    void setLevelBins(int channel, uint8_t value)
    {
        for (int bin = 0; bin < 10; bin++)
            module.spectrumBins[channel][bin] = value;
    }
    void frame()
    {
        recorderReset();
        ASSERT_EQ(sphereRender(&module), 0);
    }
    void frames(int count, uint8_t value)
    {
        setLevelBins(1, value);
        for (int i = 0; i < count; i++)
            frame();
    }
    // s of the backdrop's first centre vertex in the frame just drawn.
    float centreS()
    {
        for (int i = 0; i < recorderCallCount(); i++)
            if (strcmp(recorderCall(i)->name, "grDrawPolygonVertexList") == 0)
                return recorderCall(i)->vertex[0].tmuvtx[0].sow;
        ADD_FAILURE() << "no backdrop drawn";
        return -1;
    }
    // Index of the first triangle of the n-th patch drawn in the frame just drawn.
    int patchStart(int n)
    {
        int seen = 0;
        for (int i = 0; i < recorderCallCount(); i++) {
            const RecordedCall* call = recorderCall(i);
            if (strcmp(call->name, "guTexSource") == 0 && call->arg[0] == sphereHandle && seen++ == n)
                return i + 1;
        }
        ADD_FAILURE() << "patch " << n << " not drawn";
        return 0;
    }
};

TEST_F(FramePipeline, OneFrameInOrder)
{
    frame();
    std::vector<std::string> expected = {"grBufferClear 0 255 0", "grCullMode 2", "guTexSource 42"};
    for (int k = 0; k < 8; k++)
        expected.push_back("grDrawPolygonVertexList 3");
    for (int group = 0; group < 2; group++) {
        expected.push_back(group == 0 ? "grCullMode 1" : "grCullMode 2");
        for (int patch = 0; patch < 4; patch++) {
            expected.push_back("guTexSource 41");
            for (int n = 0; n < TRIANGLES_PER_PATCH; n++)
                expected.push_back("grDrawTriangle");
        }
    }
    expected.push_back("grBufferSwap 1");
    std::vector<std::string> got;
    for (int i = 0; i < recorderCallCount(); i++) {
        const RecordedCall* call = recorderCall(i);
        std::string line = call->name;
        for (int a = 0; a < call->argCount; a++)
            line += " " + std::to_string((long long)call->arg[a]);
        got.push_back(line);
    }
    EXPECT_EQ(got, expected);
}

TEST_F(FramePipeline, GroupsAreDrawnWithTheirPatchesAndSpins)
{
    // From 357 the spin wraps to 0: the first group at 180, the second at 0. Triangle 55 of each
    // patch touches no point the first frame pushes.
    spinAngle = 357;
    frame();
    EXPECT_EQ(spinAngle, 0);
    SpherePatch* order[8] = {&patchA, &patchB, &mirrorC, &mirrorD, &patchC, &patchD, &mirrorA, &mirrorB};
    buildPatches(); // the radii at rest, as the triangle was drawn
    ReferenceTriangle t[TRIANGLES_PER_PATCH];
    referenceTriangles(t);
    for (int n = 0; n < 8; n++) {
        GrVertex expected[3];
        referenceScreenTriangle(*order[n], n < 4 ? 180 : 0, t[55], expected);
        const RecordedCall* call = recorderCall(patchStart(n) + 55);
        for (int v = 0; v < 3; v++)
            EXPECT_TRUE(sameVertex(call->vertex[v], expected[v])) << "patch " << n << " vertex " << v;
    }
}

TEST_F(FramePipeline, PushedPointIsDrawnBeforeItRelaxes)
{
    // Full scale pushes patchA's point 7 to 100 and mirrorC's point 19 to -100; the frame draws
    // them there and only then lets them sink to 98 and -98.
    frames(1, 255);
    ASSERT_EQ(patchA[7].radius, 98);
    ReferenceTriangle t[TRIANGLES_PER_PATCH];
    referenceTriangles(t);
    ASSERT_EQ(t[0].point[1], 7);   // patchA's pole triangle (0, 7, 1)
    ASSERT_EQ(t[33].point[2], 19); // pair 3's pole triangle (0, 25, 19)
    struct {
        SpherePatch* patch;
        int drawn;   // place in the frame's drawing order
        int spin;    // 3 after the first advance, the first group half a turn further
        int triangle;
        int point;
        float pushed;
    } cases[] = {{&patchA, 0, 183, 0, 7, 100}, {&mirrorC, 2, 183, 33, 19, -100}};
    for (auto& c : cases) {
        SpherePatch drawnPatch;
        memcpy(drawnPatch, *c.patch, sizeof drawnPatch);
        drawnPatch[c.point].radius = c.pushed;
        GrVertex expected[3];
        referenceScreenTriangle(drawnPatch, c.spin, t[c.triangle], expected);
        const RecordedCall* call = recorderCall(patchStart(c.drawn) + c.triangle);
        for (int v = 0; v < 3; v++)
            EXPECT_TRUE(sameVertex(call->vertex[v], expected[v])) << "triangle " << c.triangle << " vertex " << v;
    }
}

TEST_F(FramePipeline, SpinTurnsThreeDegreesAFrame)
{
    frame();
    EXPECT_EQ(spinAngle, 3);
    for (int i = 1; i < 119; i++)
        frame();
    EXPECT_EQ(spinAngle, 357);
    frame();
    EXPECT_EQ(spinAngle, 0);
}

struct LevelCase {
    const char* what;
    int32_t channelCount;
    uint8_t channel0[10];
    uint8_t channel1[10];
    float pushed;  // patchA point 7 after the first frame
    float mirror;  // mirrorC point 19 after the first frame
};

TEST_F(FramePipeline, PulseLevelFromTheLastChannel)
{
    const LevelCase cases[] = {
        {"full scale on the last of two", 2, {}, {255, 255, 255, 255, 255, 255, 255, 255, 255, 255}, 98, -98},
        {"the first of two has no effect", 2, {255, 255, 255, 255, 255, 255, 255, 255, 255, 255}, {}, 49, -49},
        {"one channel reads channel 0", 1, {255, 255, 255, 255, 255, 255, 255, 255, 255, 255}, {}, 98, -98},
        {"one channel ignores channel 1", 1, {}, {255, 255, 255, 255, 255, 255, 255, 255, 255, 255}, 49, -49},
        {"three channels read channel 1", 3, {}, {255, 255, 255, 255, 255, 255, 255, 255, 255, 255}, 98, -98},
        {"three channels ignore channel 0", 3, {255, 255, 255, 255, 255, 255, 255, 255, 255, 255}, {}, 49, -49},
        {"no channels is silence", 0, {255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
         {255, 255, 255, 255, 255, 255, 255, 255, 255, 255}, 49, -49},
        {"a negative count is silence", -1, {255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
         {255, 255, 255, 255, 255, 255, 255, 255, 255, 255}, 49, -49},
        // Bytes halved before the sum: 8 x 9 + 11 = 83, a quarter 20.75, level 20.
        {"halved, summed, quartered, truncated", 2, {}, {17, 17, 17, 17, 17, 17, 17, 17, 17, 23}, 68, -68},
        {"a single bin of 1 halves to 0", 2, {}, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 49, -49},
        {"level 2 relaxes to 50", 2, {}, {2, 2, 2, 2, 2, 2, 2, 2, 0, 0}, 50, -50},
        {"level 3, the eleventh bin not counted", 2, {}, {7, 7, 7, 7, 0, 0, 0, 0, 0, 0}, 51, -51},
    };
    for (const LevelCase& c : cases) {
        SetUp();
        module.channelCount = c.channelCount;
        memset(module.spectrumBins, 0, sizeof module.spectrumBins);
        memcpy(module.spectrumBins[0], c.channel0, 10);
        memcpy(module.spectrumBins[1], c.channel1, 10);
        // Bins past the tenth never count.
        module.spectrumBins[0][10] = module.spectrumBins[1][10] = 255;
        VisModule before = module;
        frame();
        EXPECT_EQ(patchA[7].radius, c.pushed) << c.what;
        EXPECT_EQ(mirrorC[19].radius, c.mirror) << c.what;
        EXPECT_EQ(memcmp(&before, &module, sizeof module), 0) << "the record is only read";
    }
}

TEST_F(FramePipeline, SilencePushesByOneAndPointsAlternate)
{
    frames(1, 0);
    const struct {
        SpherePatch* patch;
        int point;
        float radius;
    } pushed[] = {{&patchA, 7, 49},   {&patchB, 10, 49},  {&patchC, 13, 49},  {&patchD, 16, 49},
                  {&mirrorC, 19, -49}, {&mirrorD, 22, -49}, {&mirrorA, 25, -49}, {&mirrorB, 28, -49}};
    for (auto& p : pushed) {
        for (int i = 0; i < PATCH_POINTS; i++)
            EXPECT_EQ((*p.patch)[i].radius, i == p.point ? p.radius : (p.radius > 0 ? 50.0f : -50.0f)) << i;
    }
    frames(29, 0);
    EXPECT_EQ(patchA[36].radius, 49);
    EXPECT_EQ(patchA[7].radius, 49);
    frames(1, 0); // the cursor is back at 7: 49 + 1 = 50, which is not above 50, so it stays
    EXPECT_EQ(patchA[7].radius, 50);
    EXPECT_EQ(mirrorC[19].radius, -50);
    EXPECT_EQ(patchA[8].radius, 49);
    frames(30, 0);
    EXPECT_EQ(patchA[7].radius, 49);
}

TEST_F(FramePipeline, CursorWrapsFrom36To7)
{
    frames(29, 0); // patchA's cursor has walked 7..35
    frames(1, 81); // level 100 pushes point 36: 150, clamped 100, relaxed 98
    EXPECT_EQ(patchA[36].radius, 98);
    frames(1, 81); // and the next frame point 7
    EXPECT_EQ(patchA[7].radius, 98);
    EXPECT_EQ(patchA[36].radius, 96);
    EXPECT_EQ(patchA[8].radius, 49);
}

TEST_F(FramePipeline, AtTheBoundAPushKeepsItThereThenRelaxes)
{
    patchA[7].radius = 100;
    mirrorC[19].radius = -100;
    frames(1, 0);
    EXPECT_EQ(patchA[7].radius, 98);
    EXPECT_EQ(mirrorC[19].radius, -98);
}

TEST_F(FramePipeline, PoleAndBorderColumnsNeverMove)
{
    frames(90, 255);
    SpherePatch* all[] = {&patchA, &patchB, &patchC, &patchD, &mirrorA, &mirrorB, &mirrorC, &mirrorD};
    for (int k = 0; k < 8; k++) {
        for (int i = 0; i < PATCH_POINTS; i++) {
            float r = (*all[k])[i].radius;
            float rest = k < 4 ? 50.0f : -50.0f;
            if (i <= 6 || i >= 37)
                EXPECT_EQ(r, rest) << k << " " << i;
            else
                EXPECT_TRUE(k < 4 ? (r >= 49 && r <= 100) : (r <= -49 && r >= -100)) << k << " " << i << " " << r;
        }
    }
}

TEST_F(FramePipeline, DriftSettlesAtFourAndJumpsByHalfTheLevel)
{
    // Whatever the speed was, silence brings it down by 0.5 a frame to 4 (it is below 175).
    frames(400, 0);
    float centre = centreS();
    frames(1, 0);
    EXPECT_EQ(centreS(), centre + 4.0f > 256.0f ? centre + 4.0f - 256.0f : centre + 4.0f);

    // A steady level of 100 from 4: 54, down by 0.5 to 50, 49.5 (h equal to the speed does not
    // jump), then 99.5 and down again.
    std::vector<float> speeds;
    for (float v = 54.0f; v >= 49.5f; v -= 0.5f)
        speeds.push_back(v);
    for (float v = 99.5f; v >= 49.5f; v -= 0.5f)
        speeds.push_back(v);
    speeds.push_back(99.5f);
    centre = centreS();
    for (size_t n = 0; n < speeds.size(); n++) {
        frames(1, 81);
        centre += speeds[n];
        if (centre > 256.0f)
            centre -= 256.0f;
        ASSERT_EQ(centreS(), centre) << "frame " << n << ", speed " << speeds[n];
    }
}
