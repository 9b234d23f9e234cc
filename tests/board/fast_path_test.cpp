// The span drawer specialised for the module's state gives exactly the pixels of the generic
// pipeline: the module's own scene shape drawn both ways and compared pixel for pixel.
#include <random>

#include "board_fixture.h"
#include "scene_shapes.h"

namespace {

std::vector<uint16_t> noiseMipMap(GrAspectRatio_t aspect, std::mt19937& rng)
{
    // Levels of 256 (longer side) down to 1 for this aspect: at most 87381 texels.
    size_t texels = 0;
    int divisor[7] = {8, 4, 2, 1, 2, 4, 8};
    for (int lod = 0; lod <= 8; lod++) {
        size_t longer = (size_t)256 >> lod, shorter = longer / (size_t)divisor[aspect];
        texels += longer * (shorter < 1 ? 1 : shorter);
    }
    std::vector<uint16_t> data(texels);
    for (uint16_t& t : data) t = (uint16_t)rng();
    return data;
}

// One frame of the module's shape: the clear, the backdrop with a shift of s, then many small
// triangles of the sphere's size in both cull modes, some beyond the screen's edges, and some
// with texture coordinates far from 0 (s/w and t/w past 2^32 in the board's 46.18 steps).
void drawScene(GrMipMapId_t sphere, GrMipMapId_t clouds, float shift, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> pos(-30.0f, 670.0f), size(-25.0f, 25.0f), tex(-400.0f, 700.0f),
        texStep(-60.0f, 60.0f);
    grBufferClear(0, 0xFF, 0);
    guTexSource(clouds);
    grCullMode(GR_CULL_POSITIVE);
    for (const auto& tri : backdropFan) {
        GrVertex v[3];
        for (int i = 0; i < 3; i++) v[i] = vertex(tri[i][0], tri[i][1], tri[i][2] + shift, tri[i][3]);
        grDrawPolygonVertexList(3, v);
    }
    guTexSource(sphere);
    for (int n = 0; n < 600; n++) {
        grCullMode(n < 300 ? GR_CULL_POSITIVE : GR_CULL_NEGATIVE);
        float far = n % 3 == 0 ? 24576.0f : n % 3 == 1 ? -40960.0f : 0.0f;
        float x = pos(rng), y = pos(rng) * 0.75f, s = tex(rng) + far, t = tex(rng) - far;
        GrVertex a = vertex(x, y, s, t);
        GrVertex b = vertex(x + size(rng), y + size(rng), s + texStep(rng), t + texStep(rng));
        GrVertex c = vertex(x + size(rng), y + size(rng), s + texStep(rng), t + texStep(rng));
        grDrawTriangle(&a, &b, &c);
    }
}

} // namespace

// Every vector drawer this processor can run, each forced in turn, and the one-pixel drawer.
TEST_F(BoardTest, FastPathDrawsTheSamePixelsAsTheGenericPipeline)
{
    for (const char* units : vectorUnitsHere()) {
        SCOPED_TRACE(units);
        VectorUnitsSetting setting(units);
        std::mt19937 rng(7);
        setModuleState();
        struct Pair {
            GrAspectRatio_t sphereAspect, cloudAspect;
        } pairs[] = {{GR_ASPECT_1x1, GR_ASPECT_1x1}, {GR_ASPECT_2x1, GR_ASPECT_1x4}, {GR_ASPECT_8x1, GR_ASPECT_1x8}};
        for (const Pair& p : pairs) {
            grSstWinOpen(0, GR_RESOLUTION_640x480, GR_REFRESH_60Hz, GR_COLORFORMAT_RGBA, GR_ORIGIN_LOWER_LEFT, 2, 1);
            ASSERT_STREQ(vboardVectorUnits(), units);
            setModuleState();
            std::vector<uint16_t> sphereTexels = noiseMipMap(p.sphereAspect, rng), cloudTexels = noiseMipMap(p.cloudAspect, rng);
            GrMipMapId_t ids[2];
            const std::vector<uint16_t>* data[2] = {&sphereTexels, &cloudTexels};
            GrAspectRatio_t aspects[2] = {p.sphereAspect, p.cloudAspect};
            for (int i = 0; i < 2; i++) {
                // The module's allocation: all levels, dithered nearest mipmap, wrap, bilinear.
                ids[i] = guTexAllocateMemory(GR_TMU0, GR_MIPMAPLEVELMASK_BOTH, 256, 256, GR_TEXFMT_RGB_565,
                                             GR_MIPMAP_NEAREST_DITHER, GR_LOD_1, GR_LOD_256, aspects[i], GR_TEXTURECLAMP_WRAP,
                                             GR_TEXTURECLAMP_WRAP, GR_TEXTUREFILTER_BILINEAR, GR_TEXTUREFILTER_BILINEAR, 0.0f,
                                             FXFALSE);
                ASSERT_NE(ids[i], GR_NULL_MIPMAP_HANDLE);
                guTexDownloadMipMap(ids[i], data[i]->data(), nullptr);
            }
            for (float shift : {4.0f, 174.5f, 255.9f}) {
                // With and without dither between levels (loaded at each guTexSource).
                grHints(GR_HINT_ALLOW_MIPMAP_DITHER, shift < 200.0f ? 1 : 0);
                uint32_t seed = (uint32_t)rng();
                vboardSetFastPath(0);
                uint64_t fastBefore = vboardFastPixels();
                drawScene(ids[0], ids[1], shift, seed);
                Frame generic = swapAndRead();
                EXPECT_EQ(vboardFastPixels(), fastBefore) << "the generic path ran";
                // 1: eight pixels at a time where the processor can; 2: the same drawer pixel by pixel.
                for (int mode : {1, 2}) {
                    vboardSetFastPath(mode);
                    fastBefore = vboardFastPixels();
                    drawScene(ids[0], ids[1], shift, seed);
                    Frame fast = swapAndRead();
                    EXPECT_GT(vboardFastPixels() - fastBefore, (uint64_t)VBOARD_WIDTH * VBOARD_HEIGHT) << "the fast path ran";
                    size_t differing = 0;
                    for (size_t i = 0; i < fast.size(); i++) differing += fast[i] != generic[i];
                    EXPECT_EQ(differing, 0u) << "mode " << mode << " aspects " << p.sphereAspect << "/" << p.cloudAspect
                                             << " shift " << shift;
                }
            }
        }
    }
}

// The setting names a narrower drawer than the processor's widest; anything else leaves the
// widest, and the board says which one it draws with.
TEST_F(BoardTest, VectorUnitsSettingPicksADrawerThisProcessorRuns)
{
    std::vector<const char*> here = vectorUnitsHere();
    const char* widest = here.back();
    struct Case {
        const char* setting;
        const char* drawsWith;
    };
    std::vector<Case> cases = {{"", widest}, {"avx1024", widest}, {"AVX2", widest}, {"avx512", widest}};
    for (const char* units : here) cases.push_back({units, units});
    for (const Case& c : cases) {
        VectorUnitsSetting setting(c.setting);
        ASSERT_TRUE(grSstWinOpen(0, GR_RESOLUTION_640x480, GR_REFRESH_60Hz, GR_COLORFORMAT_RGBA, GR_ORIGIN_LOWER_LEFT, 2, 1));
        EXPECT_STREQ(vboardVectorUnits(), c.drawsWith) << "VORTHANE_BOARD_VECTORS='" << c.setting << "'";
    }
}
