// The board drawing the module's real frame (clear, 8 backdrop triangles, 528 sphere
// triangles, swap) on one thread: frames a second and Mpixels a second, with the specialised
// span drawer and with the generic pipeline alone; and a synthetic frame of the same shape.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "glide2x.h"
#include "module_driver.h"
#include "scene_shapes.h"
#include "vboard.h"

static void reportRates(benchmark::State& state, uint64_t frames, uint64_t pixels)
{
    state.counters["fps"] = benchmark::Counter((double)frames, benchmark::Counter::kIsRate);
    state.counters["Mpix/s"] = benchmark::Counter((double)pixels / 1e6, benchmark::Counter::kIsRate);
    state.counters["pix/frame"] = benchmark::Counter(frames ? (double)pixels / (double)frames : 0.0);
}

// Arg 1: the specialised span drawer where it applies; 0: the generic pipeline for every pixel.
static void moduleFrame(benchmark::State& state)
{
    ModuleDriver driver;
    std::string problem = startModule(&driver);
    if (!problem.empty()) {
        state.SkipWithError(problem.c_str());
        return;
    }
    vboardSetFastPath((int)state.range(0));
    for (int i = 0; i < 30; i++) renderModuleFrame(&driver); // past the start-up frames
    uint64_t pixels = vboardPixelsWritten(), frames = 0;
    for (auto _ : state) {
        renderModuleFrame(&driver);
        frames++;
    }
    reportRates(state, frames, vboardPixelsWritten() - pixels);
    vboardSetFastPath(1);
    stopModule(&driver);
}
BENCHMARK(moduleFrame)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Without the module: the backdrop fan over the whole screen and 528 small textured triangles
// over the middle, with the module's render state and two 256x256 mipmapped textures.
static void syntheticFrame(benchmark::State& state)
{
    grGlideInit();
    grSstWinOpen(0, GR_RESOLUTION_640x480, GR_REFRESH_60Hz, GR_COLORFORMAT_RGBA, GR_ORIGIN_LOWER_LEFT, 2, 1);
    grColorMask(FXTRUE, FXTRUE);
    grAlphaBlendFunction(GR_BLEND_SRC_ALPHA, GR_BLEND_ONE_MINUS_SRC_ALPHA, GR_BLEND_ONE, GR_BLEND_ZERO);
    grDepthBufferMode(GR_DEPTHBUFFER_DISABLE);
    std::mt19937 rng(3);
    std::vector<uint16_t> texels(87381);
    GrMipMapId_t ids[2];
    for (GrMipMapId_t& id : ids) {
        for (uint16_t& t : texels) t = (uint16_t)rng();
        id = guTexAllocateMemory(GR_TMU0, 3, 256, 256, GR_TEXFMT_RGB_565, GR_MIPMAP_NEAREST_DITHER, GR_LOD_1, GR_LOD_256,
                                 GR_ASPECT_1x1, 0, 0, 1, 1, 0.0f, 0);
        guTexDownloadMipMap(id, texels.data(), nullptr);
    }
    grTexCombineFunction(GR_TMU0, GR_TEXTURECOMBINE_DECAL);
    guColorCombineFunction(GR_COLORCOMBINE_DECAL_TEXTURE);
    // 528 triangles in a 24 x 11 grid of cells around the centre, two a cell, about 300 pixels each.
    std::vector<GrVertex> sphere;
    for (int j = 0; j < 11; j++)
        for (int i = 0; i < 24; i++) {
            float x = 140 + i * 15.0f, y = 130 + j * 20.0f, s = i * 10.7f, t = j * 23.0f;
            GrVertex a{}, b{}, c{}, d{};
            GrVertex* q[4] = {&a, &b, &c, &d};
            float qx[4] = {x, x + 15, x + 15, x}, qy[4] = {y, y, y + 20, y + 20};
            for (int k = 0; k < 4; k++) {
                q[k]->x = qx[k];
                q[k]->y = qy[k];
                q[k]->a = 255;
                q[k]->oow = 1;
                q[k]->tmuvtx[0].sow = s + (qx[k] - x) * 0.7f;
                q[k]->tmuvtx[0].tow = t + (qy[k] - y) * 1.1f;
            }
            sphere.insert(sphere.end(), {a, b, c, a, c, d});
        }
    vboardSetFastPath((int)state.range(0));
    float shift = 0;
    uint64_t pixels = vboardPixelsWritten(), frames = 0;
    for (auto _ : state) {
        grBufferClear(0, 0xFF, 0);
        guTexSource(ids[1]);
        grCullMode(GR_CULL_POSITIVE);
        shift += 4.5f;
        if (shift > 256) shift -= 256;
        for (const auto& tri : backdropFan) {
            GrVertex v[3] = {};
            for (int k = 0; k < 3; k++) {
                v[k].x = tri[k][0];
                v[k].y = tri[k][1];
                v[k].a = 255;
                v[k].oow = 1;
                v[k].tmuvtx[0].sow = tri[k][2] + shift;
                v[k].tmuvtx[0].tow = tri[k][3];
            }
            grDrawPolygonVertexList(3, v);
        }
        guTexSource(ids[0]);
        grCullMode(GR_CULL_DISABLE);
        for (size_t k = 0; k < sphere.size(); k += 3) grDrawTriangle(&sphere[k], &sphere[k + 1], &sphere[k + 2]);
        grBufferSwap(1);
        frames++;
    }
    reportRates(state, frames, vboardPixelsWritten() - pixels);
    vboardSetFastPath(1);
    grGlideShutdown();
}
BENCHMARK(syntheticFrame)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
