// Time per frame of sphereRender in the built library, against a Glide library that draws nothing.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>

#include "null_glide.h"
#include "plugin/vis_module.h"
#include "w32sim.h"

static int quietBox(void*, HWND, LPCSTR, LPCSTR, UINT) { return IDOK; }

static void sphereRenderFrame(benchmark::State& state)
{
    w32simSetMessageBoxHandler(quietBox, nullptr);
    HMODULE library = LoadLibraryA(VIS_VRTH_FILE);
    if (library == nullptr) {
        state.SkipWithError("cannot load the module");
        return;
    }
    VisGetHeaderFn getHeader = (VisGetHeaderFn)(void*)GetProcAddress(library, VIS_GET_HEADER_NAME);
    VisModule* module = getHeader()->moduleByIndex(0);
    module->moduleInstance = library;
    if (module->initEntry(module) != 0) {
        state.SkipWithError("start-up failed");
        FreeLibrary(library);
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
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageA(&message);
    FreeLibrary(library);
}
BENCHMARK(sphereRenderFrame)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
