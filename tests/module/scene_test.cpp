// The scene at rest: angle tables, the eight patches' points, and the backdrop's scroll and wrap.
#include <gtest/gtest.h>

#include <cmath>
#include <string.h>

#include "glide_recorder.h"
#include "scene/angle_tables.h"
#include "scene/cloud_backdrop.h"
#include "scene/sphere_patches.h"

// Builds the scene's global data afresh in each test and compares it with expected values. The
// angle and patch tests read the global arrays directly, while the backdrop tests see only the
// draw calls the recorder took. Their fixture empties the recorder, draws once and copies the
// vertices out, so scroll carried from draw to draw shows up in the s coordinates alone. Where no
// range is given the float comparisons are exact, so a change in rounding is enough to fail them.
TEST(AngleTables, TakePiAsFivePlaces)
{
    buildAngleTables();
    EXPECT_EQ(sinTable[0], 0.0f);
    EXPECT_EQ(cosTable[0], 1.0f);
    // The error in pi vanishes here: near its peak a sine falls short of 1 by half the error
    // squared, about 9e-13, which a float rounds away.
    EXPECT_EQ(sinTable[90], 1.0f);
    EXPECT_EQ(cosTable[180], -1.0f);
    // With full-precision pi these would be 0 (or -4e-8); 3.14159 leaves 1.3e-6 and 2.7e-6.
    EXPECT_GT(cosTable[90], 1.2e-6f);
    EXPECT_LT(cosTable[90], 1.4e-6f);
    EXPECT_GT(sinTable[180], 2.5e-6f);
    EXPECT_LT(sinTable[180], 2.8e-6f);
    // Worked in double and rounded once: a float-precision sine differs in the last bits somewhere.
    for (int i = 0; i < 360; i++) {
        double x = i * 0.01745327777777778; // nearest 3.14159/180; the double quotient is one bit off
        ASSERT_EQ(sinTable[i], (float)std::sin(x)) << i;
        ASSERT_EQ(cosTable[i], (float)std::cos(x)) << i;
    }
}

// One expected point. Index 0 lies outside the grid, and a grid point is 1 + 6 * column + row, so
// 37 is column 6, row 0 and 42 is column 6, row 5.
struct PointCase {
    const char* patchName;
    SpherePatch* patch;
    int index;
    int elevation;
    int azimuth;
    float radius;
};

TEST(SpherePatches, PointsAtRest)
{
    // Mostly corners of the grid, where a wrong start or step shows. patchA index 7 is one column
    // on from index 1, so its azimuth is 15. patchB starts at 270 and its last column reads 0, not
    // 360. patchC runs down from 270 to 180.
    const PointCase cases[] = {
        {"patchA", &patchA, 1, 75, 0, 50},     {"patchA", &patchA, 6, 0, 0, 50},
        {"patchA", &patchA, 7, 75, 15, 50},    {"patchA", &patchA, 42, 0, 90, 50},
        {"patchB", &patchB, 1, 105, 270, 50},  {"patchB", &patchB, 37, 105, 0, 50},
        {"patchB", &patchB, 42, 180, 0, 50},   {"patchC", &patchC, 42, 180, 180, 50},
        {"patchC", &patchC, 1, 105, 270, 50},  {"patchD", &patchD, 1, 75, 180, 50},
        {"patchD", &patchD, 42, 0, 90, 50},    {"mirrorB", &mirrorB, 37, 105, 0, -50},
        {"mirrorA", &mirrorA, 0, 90, 0, -50},  {"mirrorC", &mirrorC, 42, 180, 180, -50},
        {"patchC", &patchC, 0, 90, 0, 50},     {"mirrorD", &mirrorD, 6, 0, 180, -50},
    };
    buildPatches();
    for (const PointCase& c : cases) {
        const PatchPoint& p = (*c.patch)[c.index];
        EXPECT_EQ(p.elevation, c.elevation) << c.patchName << " point " << c.index;
        EXPECT_EQ(p.azimuth, c.azimuth) << c.patchName << " point " << c.index;
        EXPECT_EQ(p.radius, c.radius) << c.patchName << " point " << c.index;
    }
}

TEST(SpherePatches, GridRunsColumnByColumnAndMirrorsNegate)
{
    buildPatches();
    SpherePatch* bases[] = {&patchA, &patchB, &patchC, &patchD};
    SpherePatch* mirrors[] = {&mirrorA, &mirrorB, &mirrorC, &mirrorD};
    for (int k = 0; k < 4; k++) {
        const SpherePatch& base = *bases[k];
        for (int c = 0; c < 7; c++) {
            for (int r = 0; r < 6; r++) {
                const PatchPoint& p = base[1 + 6 * c + r];
                EXPECT_EQ(p.azimuth, base[1 + 6 * c].azimuth) << "one azimuth a column";
                EXPECT_EQ(p.elevation, base[1 + r].elevation) << "one elevation a row";
                EXPECT_GE(p.azimuth, 0);
                EXPECT_LE(p.azimuth, 359);
            }
        }
        for (int i = 0; i < PATCH_POINTS; i++) {
            EXPECT_EQ((*mirrors[k])[i].elevation, base[i].elevation);
            EXPECT_EQ((*mirrors[k])[i].azimuth, base[i].azimuth);
            EXPECT_EQ((*mirrors[k])[i].radius, -base[i].radius);
        }
    }
}

TEST(SpherePatches, RebuiltAtRestAfterARun)
{
    buildPatches();
    // Radii are changed in bases and a mirror alike, so the second build has to write them afresh
    // instead of keeping or adding to them.
    patchA[7].radius = 98;
    patchD[20].radius = 49;
    mirrorB[36].radius = -100;
    buildPatches();
    SpherePatch* all[] = {&patchA, &patchB, &patchC, &patchD, &mirrorA, &mirrorB, &mirrorC, &mirrorD};
    for (int k = 0; k < 8; k++)
        for (int i = 0; i < PATCH_POINTS; i++)
            ASSERT_EQ((*all[k])[i].radius, k < 4 ? 50.0f : -50.0f) << k << " " << i;
}

// The backdrop is seen as Glide sees it: the eight polygon calls and their vertices.
class Backdrop : public ::testing::Test {
protected:
    void SetUp() override
    {
        recorderReset();
        // Building again puts the scroll back at its start, so no test depends on how far an
        // earlier one moved it.
        buildBackdrop();
    }
    // Draws once and returns the 24 vertices handed over.
    void drawAndCollect(float speed, GrVertex out[24])
    {
        recorderReset();
        drawBackdrop(speed);
        ASSERT_EQ(recorderCallCount(), 8);
        for (int k = 0; k < 8; k++) {
            const RecordedCall* call = recorderCall(k);
            ASSERT_STREQ(call->name, "grDrawPolygonVertexList");
            ASSERT_EQ(call->arg[0], 3.0);
            for (int v = 0; v < 3; v++)
                out[3 * k + v] = call->vertex[v];
        }
    }
};

// Expected x, y and t in draw order, three vertices to a triangle with the centre first. s is left
// out because the scroll changes it.
static const float startXYT[24][3] = {
    {320, 240, 128}, {320, 480, 128}, {640, 480, 256}, {320, 240, 128}, {0, 480, 0},     {320, 480, 128},
    {320, 240, 128}, {640, 0, 256},   {320, 0, 128},   {320, 240, 128}, {320, 0, 128},   {0, 0, 0},
    {320, 240, 128}, {0, 0, 256},     {0, 240, 128},   {320, 240, 128}, {0, 240, 128},   {0, 480, 0},
    {320, 240, 128}, {640, 240, 128}, {640, 0, 0},     {320, 240, 128}, {640, 480, 256}, {640, 240, 128},
};

TEST_F(Backdrop, FirstDrawShiftsEverySByTheSpeed)
{
    GrVertex v[24];
    drawAndCollect(4, v);
    for (int i = 0; i < 24; i++) {
        EXPECT_EQ(v[i].x, startXYT[i][0]) << i;
        EXPECT_EQ(v[i].y, startXYT[i][1]) << i;
        EXPECT_EQ(v[i].tmuvtx[0].tow, startXYT[i][2]) << i;
        // The scroll moves before the vertices are handed over: the centre goes to 0 + 4 = 4 and
        // the outer corners to 256 + 4 = 260.
        EXPECT_EQ(v[i].tmuvtx[0].sow, i % 3 == 0 ? 4.0f : 260.0f) << i;
        EXPECT_EQ(v[i].z, 1.0f);
        EXPECT_EQ(v[i].a, 255.0f);
        EXPECT_EQ(v[i].oow, 1.0f);
        EXPECT_EQ(v[i].r + v[i].g + v[i].b + v[i].ooz + v[i].tmuvtx[0].oow, 0.0f);
        EXPECT_EQ(v[i].tmuvtx[1].sow + v[i].tmuvtx[1].tow + v[i].tmuvtx[1].oow, 0.0f);
    }
    // One winding for all eight, the one cull mode 2 keeps.
    for (int k = 0; k < 8; k++) {
        const GrVertex &A = v[3 * k], &B = v[3 * k + 1], &C = v[3 * k + 2];
        // The sign gives the winding and the size is twice the area. Triangle 0 gives 0 * 0 -
        // (-320) * (-240) = -76800.
        EXPECT_EQ((A.x - B.x) * (B.y - C.y) - (B.x - C.x) * (A.y - B.y), -76800.0f) << "triangle " << k;
    }
}

TEST_F(Backdrop, CentreAtExactly256StaysAndWrapsOnTheNextFrame)
{
    GrVertex v[24];
    drawAndCollect(4, v);
    drawAndCollect(252, v); // 256: not above 256, so kept
    for (int i = 0; i < 24; i++)
        ASSERT_EQ(v[i].tmuvtx[0].sow, i % 3 == 0 ? 256.0f : 512.0f) << i;
    drawAndCollect(174.5f, v); // 430.5 goes back one repeat, all three together
    for (int i = 0; i < 24; i++)
        ASSERT_EQ(v[i].tmuvtx[0].sow, i % 3 == 0 ? 174.5f : 430.5f) << i;
}

TEST_F(Backdrop, PositionsAndTStayPutOverManyFrames)
{
    GrVertex v[24];
    float centre = 0;
    for (int frame = 0; frame < 500; frame++) {
        // Speeds lie between 4 and 173.5; frame 1 gives 4 + 37 + 0.5 = 41.5. Multiples of 0.5 this
        // small are exact in a float, so the sums can still be compared for equality after 500
        // frames.
        float speed = 4.0f + (frame * 37 % 170) + 0.5f * (frame % 2);
        drawAndCollect(speed, v);
        centre += speed;
        // The centre is at most 256 before a frame and so at most 429.5 here, which makes one
        // subtraction enough.
        if (centre > 256.0f)
            centre -= 256.0f;
        for (int i = 0; i < 24; i++) {
            ASSERT_EQ(v[i].x, startXYT[i][0]);
            ASSERT_EQ(v[i].y, startXYT[i][1]);
            ASSERT_EQ(v[i].tmuvtx[0].tow, startXYT[i][2]);
            ASSERT_EQ(v[i].tmuvtx[0].sow, i % 3 == 0 ? centre : centre + 256.0f) << "frame " << frame;
        }
    }
}
