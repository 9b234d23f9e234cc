// Frames of the loaded library across a fresh load, a stop and a start: drift speed's first frames and what a start resets.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "glide_recorder.h"
#include "loaded_module.h"

class LoadedFrames : public LoadedModule {
protected:
    void setLevel(uint8_t binValue)
    {
        module->channelCount = 2;
        memset(module->spectrumBins, 0, sizeof module->spectrumBins);
        memset(module->spectrumBins[1], binValue, 10);
    }
    // Draws one frame and returns the backdrop's first centre s, which moves by the drift speed.
    float frameCentreS()
    {
        recorderReset();
        EXPECT_EQ(render(), 0);
        const RecordedCall* fan = recorderCall(3);
        EXPECT_STREQ(fan->name, "grDrawPolygonVertexList");
        return fan->vertex[0].tmuvtx[0].sow;
    }
    // The sphere's 528 triangles of the frame just drawn.
    std::vector<GrVertex> sphereVertices()
    {
        std::vector<GrVertex> vertices;
        for (int i = 0; i < recorderCallCount(); i++)
            if (strcmp(recorderCall(i)->name, "grDrawTriangle") == 0)
                vertices.insert(vertices.end(), recorderCall(i)->vertex, recorderCall(i)->vertex + 3);
        return vertices;
    }
};

TEST_F(LoadedFrames, FirstFrameAfterLoadAddsHalfTheLevelToZero)
{
    // Bins of 16 halve to 8, ten make 80, a quarter is level 20: speed 0 + 10. Bins of 0 are
    // level 1 after the clamp: 0.5, raised to 4. Full scale is level 175: 87.5.
    const struct {
        uint8_t bins;
        float speed;
    } cases[] = {{16, 10}, {2, 4}, {0, 4}, {255, 87.5f}};
    for (auto c : cases) {
        reload();
        ASSERT_EQ(init(), 0);
        setLevel(c.bins);
        EXPECT_EQ(frameCentreS(), c.speed) << "bins " << (int)c.bins;
        quit();
        pump();
    }
}

TEST_F(LoadedFrames, SteadyLevelFromRestJumpsOnlyWhenHalfOvertakesTheSpeed)
{
    ASSERT_EQ(init(), 0);
    setLevel(81); // level 100, h 50
    std::vector<float> speeds = {50};
    for (float v = 49.5f; v >= 49.5f; v -= 0.5f)
        speeds.push_back(v);
    for (float v = 99.5f; v >= 49.5f; v -= 0.5f)
        speeds.push_back(v);
    speeds.push_back(99.5f);
    float centre = 0;
    for (size_t n = 0; n < speeds.size(); n++) {
        centre += speeds[n];
        if (centre > 256.0f)
            centre -= 256.0f;
        ASSERT_EQ(frameCentreS(), centre) << "frame " << n << ", speed " << speeds[n];
    }
    quit();
    pump();
}

TEST_F(LoadedFrames, AStartResetsTheSphereAndKeepsTheDrift)
{
    // What a fresh start draws in silence.
    ASSERT_EQ(init(), 0);
    setLevel(0);
    EXPECT_EQ(frameCentreS(), 4.0f);
    std::vector<GrVertex> fresh = sphereVertices();
    ASSERT_EQ(fresh.size(), 528u * 3);
    // A loud run: the drift goes to 87.5, spin, cursors and radii move on.
    setLevel(255);
    float previous = 4.0f, speed = 0;
    for (int i = 0; i < 45; i++) {
        float centre = frameCentreS();
        speed = centre > previous ? centre - previous : centre + 256.0f - previous;
        previous = centre;
    }
    quit();
    pump();

    // A new start draws the same sphere as the first one, while the clouds keep their speed.
    ASSERT_EQ(init(), 0);
    setLevel(0);
    float centre = frameCentreS();
    std::vector<GrVertex> restarted = sphereVertices();
    ASSERT_EQ(restarted.size(), fresh.size());
    EXPECT_EQ(memcmp(restarted.data(), fresh.data(), fresh.size() * sizeof(GrVertex)), 0);
    EXPECT_GT(speed, 50.0f);
    EXPECT_EQ(centre, speed - 0.5f) << "the backdrop starts unshifted, the speed goes on from where it was";
    quit();
    pump();
}
