// Time per frame of sphereRender in the built library, against a Glide library that draws nothing.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>

#include "message_pump.h"
#include "module_loading.h"
#include "null_glide.h"
#include "w32sim.h"

static int quietBox(void*, HWND, LPCSTR, LPCSTR, UINT) { return IDOK; }

static void sphereRenderFrame(benchmark::State& state)
{
    w32simSetMessageBoxHandler(quietBox, nullptr);
    ModuleHandles loaded;
    std::string why = loadModule(&loaded, builtModulePath(), nullptr);
    if (!why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    VisModule* module = loaded.module;
    if (module->initEntry(module) != 0) {
        state.SkipWithError("start-up failed");
        unloadModule(&loaded);
        return;
    }
    module->channelCount = 2;
    uint64_t trianglesBefore = nullGlideTriangles();
    int frame = 0;
    for (auto _ : state) {
        // A level that changes every frame, as music does, so the ripple and drift paths all run.
        memset(module->spectrumBins[1], (frame++ * 29) & 0xff, 10);
        benchmark::DoNotOptimize(module->renderEntry(module));
    }
    state.counters["triangles/frame"] =
        (double)(nullGlideTriangles() - trianglesBefore) / (double)(state.iterations() ? state.iterations() : 1);
    module->quitEntry(module);
    pumpMessages();
    unloadModule(&loaded);
}
BENCHMARK(sphereRenderFrame)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
