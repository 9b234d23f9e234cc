// Helpers shared by the board's tests.
#include "board_fixture.h"

#include <stdlib.h>

#include "scene_shapes.h"

// Fast path, presenter and workers are board settings that tests change, so the first two go back
// to their defaults before the display opens. A fatal assertion here makes GoogleTest skip the
// test body.
void BoardTest::SetUp()
{
    vboardSetFastPath(1);
    vboardSetPresenter(nullptr, nullptr);
    grGlideInit();
    GrHwConfiguration hw;
    ASSERT_TRUE(grSstQueryHardware(&hw));
    grSstSelect(0);
    ASSERT_TRUE(grSstWinOpen(0, GR_RESOLUTION_640x480, GR_REFRESH_60Hz, GR_COLORFORMAT_RGBA, GR_ORIGIN_LOWER_LEFT, 2, 1));
}

void BoardTest::TearDown()
{
    // Shutting down first lets frames already swapped finish before the worker count drops to 0.
    grGlideShutdown();
    vboardSetFastPath(1);
    vboardSetWorkers(0); // a test that stopped early leaves no workers to the next
}

Frame swapAndRead()
{
    grBufferSwap(0);
    Frame frame(VBOARD_WIDTH * VBOARD_HEIGHT);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(vboardReadFrontBuffer(frame.data()), 1);
    return frame;
}

// Frames store the top row first, so y is flipped: (0, 0) reads index 479 * 640 = 306560.
uint16_t pixelAt(const Frame& frame, int x, int y) { return frame[(VBOARD_HEIGHT - 1 - y) * VBOARD_WIDTH + x]; }

GrVertex vertex(float x, float y, float s, float t) { return screenVertex(x, y, s, t); }

GrVertex colouredVertex(float x, float y, float r, float g, float b)
{
    GrVertex v = vertex(x, y);
    v.r = r;
    v.g = g;
    v.b = b;
    return v;
}

void drawRect(float x0, float y0, float x1, float y1, float s0, float s1, float t0, float t1)
{
    // Both triangles start at a, share the diagonal a to c and turn the same way, so a cull mode
    // keeps or drops the whole rectangle.
    GrVertex a = vertex(x0, y0, s0, t0), b = vertex(x1, y0, s1, t0);
    GrVertex c = vertex(x1, y1, s1, t1), d = vertex(x0, y1, s0, t1);
    grDrawTriangle(&a, &b, &c);
    grDrawTriangle(&a, &c, &d);
}

int dither4x4(int row, int x)
{
    static const int m[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    return m[row & 3][x & 3];
}

uint16_t dithered565(uint32_t argb, int physRow, int x)
{
    uint32_t d = (uint32_t)dither4x4(physRow, x);
    uint32_t r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
    // The subtracted and added shifts keep full intensity inside its field: r = 255 gives 510 - 15
    // + 1 = 496, and 496 + d stays 31 for every d from 0 to 15. A low r = 4 gives 8 + d, so it
    // becomes 1 only where d is at least 8.
    uint32_t r5 = (2 * r - (r >> 4) + (r >> 7) + d) >> 4;
    uint32_t g6 = (4 * g - (g >> 4) + (g >> 6) + d) >> 4;
    uint32_t b5 = (2 * b - (b >> 4) + (b >> 7) + d) >> 4;
    return (uint16_t)((r5 << 11) | (g6 << 5) | b5);
}

GrMipMapId_t makeTexture(GrTextureFormat_t fmt, GrLOD_t smallLod, GrLOD_t largeLod, GrAspectRatio_t aspect,
                         GrMipMapMode_t mipmap, GrTextureClampMode_t clamp, GrTextureFilterMode_t filter,
                         const void* texels, const GuNccTable* table)
{
    GrMipMapId_t id = guTexAllocateMemory(GR_TMU0, GR_MIPMAPLEVELMASK_BOTH, 0, 0, fmt, mipmap, smallLod, largeLod,
                                          aspect, clamp, clamp, filter, filter, 0.0f, FXFALSE);
    EXPECT_NE(id, GR_NULL_MIPMAP_HANDLE);
    guTexDownloadMipMap(id, texels, table);
    return id;
}

// Cull mode and texture source are not set here and stay with the caller.
void setModuleState()
{
    grColorMask(FXTRUE, FXTRUE);
    grAlphaBlendFunction(GR_BLEND_SRC_ALPHA, GR_BLEND_ONE_MINUS_SRC_ALPHA, GR_BLEND_ONE, GR_BLEND_ZERO);
    grDepthBufferMode(GR_DEPTHBUFFER_DISABLE);
    grTexCombineFunction(GR_TMU0, GR_TEXTURECOMBINE_DECAL);
    guColorCombineFunction(GR_COLORCOMBINE_DECAL_TEXTURE);
}

std::vector<const char*> vectorUnitsHere()
{
    std::vector<const char*> names = {"none"};
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse4.1")) names.push_back("sse4.1");
    if (__builtin_cpu_supports("avx2")) names.push_back("avx2");
    // All three AVX-512 subsets must be present before the name is listed. Callers take back() as
    // the widest, so the order of these tests matters.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl"))
        names.push_back("avx512");
#endif
    return names;
}

// Construct this before grSstWinOpen; a display already open keeps its drawer.
VectorUnitsSetting::VectorUnitsSetting(const char* name) { setenv(VBOARD_VECTORS_ENV, name, 1); }
VectorUnitsSetting::~VectorUnitsSetting() { unsetenv(VBOARD_VECTORS_ENV); }
