// The board drawing the module's real frame (clear, 8 backdrop triangles, 528 sphere
// triangles, swap) on one thread: frames a second and Mpixels a second, with the specialised
// span drawer and with the generic pipeline alone; a synthetic frame of the same shape; and
// the frame-parallel board on 1, 2, 4, 8 and one worker a core, every frame checked against
// the serial board's, with the module's frames and with a scene that clears every other frame.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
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

// Arg 1: the specialised span drawer where it applies, with the widest vector units the
// processor has (or those VORTHANE_BOARD_VECTORS names); 2: the same one pixel at a time; 0: the
// generic pipeline for every pixel.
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
    state.SetLabel(std::string("vectors=") + vboardVectorUnits()); // VORTHANE_BOARD_VECTORS picks another
    vboardSetFastPath(1);
    stopModule(&driver);
}
BENCHMARK(moduleFrame)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Without the module: the backdrop fan over the whole screen and 528 small textured triangles
// over the middle, with the module's render state and two 256x256 mipmapped textures.
struct SyntheticScene {
    GrMipMapId_t ids[2];
    std::vector<GrVertex> sphere;
    float shift;
};

static void openSyntheticScene(SyntheticScene* scene)
{
    grGlideInit();
    grSstWinOpen(0, GR_RESOLUTION_640x480, GR_REFRESH_60Hz, GR_COLORFORMAT_RGBA, GR_ORIGIN_LOWER_LEFT, 2, 1);
    grColorMask(FXTRUE, FXTRUE);
    grAlphaBlendFunction(GR_BLEND_SRC_ALPHA, GR_BLEND_ONE_MINUS_SRC_ALPHA, GR_BLEND_ONE, GR_BLEND_ZERO);
    grDepthBufferMode(GR_DEPTHBUFFER_DISABLE);
    std::mt19937 rng(3);
    std::vector<uint16_t> texels(87381);
    for (GrMipMapId_t& id : scene->ids) {
        for (uint16_t& t : texels) t = (uint16_t)rng();
        id = guTexAllocateMemory(GR_TMU0, 3, 256, 256, GR_TEXFMT_RGB_565, GR_MIPMAP_NEAREST_DITHER, GR_LOD_1, GR_LOD_256,
                                 GR_ASPECT_1x1, 0, 0, 1, 1, 0.0f, 0);
        guTexDownloadMipMap(id, texels.data(), nullptr);
    }
    grTexCombineFunction(GR_TMU0, GR_TEXTURECOMBINE_DECAL);
    guColorCombineFunction(GR_COLORCOMBINE_DECAL_TEXTURE);
    // 528 triangles in a 24 x 11 grid of cells around the centre, two a cell, about 300 pixels each.
    scene->sphere.clear();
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
            scene->sphere.insert(scene->sphere.end(), {a, b, c, a, c, d});
        }
    scene->shift = 0;
}

// One frame; without the clear it draws over the picture of two swaps before, as a board does.
static void drawSyntheticFrame(SyntheticScene* scene, bool clear)
{
    if (clear) grBufferClear(0, 0xFF, 0);
    guTexSource(scene->ids[1]);
    grCullMode(GR_CULL_POSITIVE);
    scene->shift += 4.5f;
    if (scene->shift > 256) scene->shift -= 256;
    for (const auto& tri : backdropFan) {
        GrVertex v[3] = {};
        for (int k = 0; k < 3; k++) {
            v[k].x = tri[k][0];
            v[k].y = tri[k][1];
            v[k].a = 255;
            v[k].oow = 1;
            v[k].tmuvtx[0].sow = tri[k][2] + scene->shift;
            v[k].tmuvtx[0].tow = tri[k][3];
        }
        grDrawPolygonVertexList(3, v);
    }
    guTexSource(scene->ids[0]);
    grCullMode(GR_CULL_DISABLE);
    const std::vector<GrVertex>& sphere = scene->sphere;
    for (size_t k = 0; k < sphere.size(); k += 3) grDrawTriangle(&sphere[k], &sphere[k + 1], &sphere[k + 2]);
    grBufferSwap(1);
}

static void syntheticFrame(benchmark::State& state)
{
    SyntheticScene scene;
    openSyntheticScene(&scene);
    vboardSetFastPath((int)state.range(0));
    uint64_t pixels = vboardPixelsWritten(), frames = 0;
    for (auto _ : state) {
        drawSyntheticFrame(&scene, true);
        frames++;
    }
    reportRates(state, frames, vboardPixelsWritten() - pixels);
    vboardSetFastPath(1);
    grGlideShutdown();
}
BENCHMARK(syntheticFrame)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The frame-parallel board: 600 frames a run, on `workers` worker threads (0: the serial
// board), timed from the first Glide call of the run to the last frame presented.
constexpr int parallelRunFrames = 600;

// A hash of each frame the presenter gets, by its number in the run (the finisher hashes, on
// the workers, so the check costs the presenting order nothing).
struct FrameHashes {
    std::vector<uint64_t> hash;
    uint32_t firstNumber;
    uint32_t presented;
    uint32_t outOfOrder;
};

static void hashFinishedFrame(void* user, const uint16_t* pixels, uint32_t frameNumber)
{
    FrameHashes* h = static_cast<FrameHashes*>(user);
    uint32_t index = frameNumber - h->firstNumber;
    if (index >= h->hash.size()) return;
    uint64_t value = 0xcbf29ce484222325ull;
    const uint64_t* words = reinterpret_cast<const uint64_t*>(pixels);
    for (int i = 0; i < VBOARD_WIDTH * VBOARD_HEIGHT / 4; i++) value = (value ^ words[i]) * 0x100000001b3ull;
    h->hash[index] = value;
}

static void countPresented(void* user, const uint16_t*, uint32_t frameNumber)
{
    FrameHashes* h = static_cast<FrameHashes*>(user);
    h->outOfOrder += frameNumber != h->firstNumber + h->presented;
    h->presented++;
}

// The scenes: the module's real frames, or the synthetic one with a clear on every other frame
// only (the frames without one wait for the frames before them).
enum ParallelScene { ModuleScene = 0, NoClearScene = 1 };

struct ParallelRun {
    double seconds;        // first call to last frame presented
    double hostSeconds;    // of which the host thread spent in the module's (or scene's) calls
    double hostCpuSeconds; // and the processor time it used there (not waiting for room)
    FrameHashes hashes;
};

static double threadCpuSeconds()
{
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}

static std::string runParallel(ParallelScene scene, int workers, bool hash, ParallelRun* run)
{
    using Clock = std::chrono::steady_clock;
    vboardSetWorkers(workers);
    run->hashes = FrameHashes{std::vector<uint64_t>(hash ? parallelRunFrames : 0), 0, 0, 0};
    vboardSetFinisher(hash ? hashFinishedFrame : nullptr, &run->hashes);
    vboardSetPresenter(countPresented, &run->hashes);
    ModuleDriver driver;
    SyntheticScene synthetic;
    if (scene == ModuleScene) {
        std::string problem = startModule(&driver);
        if (!problem.empty()) return problem;
    } else {
        openSyntheticScene(&synthetic);
    }
    run->hashes.firstNumber = vboardSwapCount() + 1;
    Clock::time_point start = Clock::now();
    double cpuStart = threadCpuSeconds();
    for (int n = 0; n < parallelRunFrames; n++) {
        if (scene == ModuleScene) renderModuleFrame(&driver);
        else drawSyntheticFrame(&synthetic, n % 2 == 0);
    }
    run->hostSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    run->hostCpuSeconds = threadCpuSeconds() - cpuStart;
    vboardFinish();
    run->seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (scene == ModuleScene) stopModule(&driver);
    else grGlideShutdown();
    vboardSetFinisher(nullptr, nullptr);
    vboardSetPresenter(nullptr, nullptr);
    vboardSetWorkers(0);
    return "";
}

// Arg 0: the scene; arg 1: workers, -1 for one a core.
static void frameParallel(benchmark::State& state)
{
    ParallelScene scene = (ParallelScene)state.range(0);
    int workers = state.range(1) >= 0 ? (int)state.range(1) : (int)std::thread::hardware_concurrency();
    static std::vector<uint64_t> serial[2]; // the serial board's frames, made once a scene
    ParallelRun run;
    if (serial[scene].empty()) {
        std::string problem = runParallel(scene, 0, true, &run);
        if (!problem.empty()) {
            state.SkipWithError(problem.c_str());
            return;
        }
        serial[scene] = run.hashes.hash;
    }
    std::string problem = runParallel(scene, workers, true, &run);
    if (!problem.empty()) {
        state.SkipWithError(problem.c_str());
        return;
    }
    size_t mismatched = 0;
    for (size_t i = 0; i < serial[scene].size(); i++) mismatched += run.hashes.hash[i] != serial[scene][i];
    if (mismatched != 0 || run.hashes.outOfOrder != 0 || run.hashes.presented != parallelRunFrames) {
        std::string why = std::to_string(mismatched) + " of " + std::to_string(parallelRunFrames) +
                          " frames differ from the serial board's, " + std::to_string(run.hashes.outOfOrder) +
                          " out of order";
        state.SkipWithError(why.c_str());
        return;
    }
    double seconds = 0, hostSeconds = 0, hostCpuSeconds = 0;
    uint64_t frames = 0;
    for (auto _ : state) {
        runParallel(scene, workers, false, &run);
        state.SetIterationTime(run.seconds);
        seconds += run.seconds;
        hostSeconds += run.hostSeconds;
        hostCpuSeconds += run.hostCpuSeconds;
        frames += parallelRunFrames;
    }
    state.counters["workers"] = workers;
    state.counters["fps"] = (double)frames / seconds;
    state.counters["host_us/frame"] = hostSeconds * 1e6 / (double)frames;
    state.counters["host_cpu_us/frame"] = hostCpuSeconds * 1e6 / (double)frames;
    state.counters["frames_checked"] = (double)serial[scene].size();
}
BENCHMARK(frameParallel)
    ->ArgsProduct({{ModuleScene, NoClearScene}, {1, 2, 4, 8, -1}})
    ->ArgNames({"scene", "workers"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(2.0);

BENCHMARK_MAIN();
