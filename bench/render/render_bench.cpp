// Benchmark: the demo track rendered offline to MP4 with single-threaded x264, the whole
// pipeline (synthesis, analysis, module and board, H.264 and AAC encoding, muxing); reports the
// real-time factor and the time per stage. Run from the bin folder, beside the module.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "audio_source.h"
#include "options.h"
#include "vorthane_main.h"

static void renderDemoTrack(benchmark::State& state, const char* preset)
{
    std::string out = "/tmp/vorthane-bench-" + std::to_string(getpid()) + ".mp4";
    const char* argv[] = {"vorthane", "render", "-o", out.c_str(), "--threads", "1", "--preset", preset, "--quiet"};
    Options options;
    if (optionsParse(&options, int(sizeof argv / sizeof argv[0]), const_cast<char**>(argv)) != 0) {
        state.SkipWithError("options");
        return;
    }
    RunStats total{};
    for (auto _ : state) {
        RunStats stats{};
        if (vorthaneRunOffline(&options, nullptr, &stats) != 0) {
            state.SkipWithError("the render failed; is vis_vrth.so beside the benchmark?");
            break;
        }
        total.framesDrawn += stats.framesDrawn;
        total.wallSeconds += stats.wallSeconds;
        for (int i = 0; i < 4; i++) total.stageSeconds[i] += stats.stageSeconds[i];
    }
    unlink(out.c_str());
    double songSeconds = double(total.framesDrawn) / FRAME_RATE;
    double frames = double(total.framesDrawn > 0 ? total.framesDrawn : 1);
    state.counters["realtime_factor"] = total.wallSeconds > 0 ? songSeconds / total.wallSeconds : 0;
    state.counters["frames_per_s"] = total.wallSeconds > 0 ? frames / total.wallSeconds : 0;
    const char* names[] = {"ms_per_frame_decode", "ms_per_frame_analysis", "ms_per_frame_module_board", "ms_per_frame_encode_mux"};
    for (int i = 0; i < 4; i++) state.counters[names[i]] = 1000.0 * total.stageSeconds[i] / frames;
}

static void demoTrackToMp4Veryfast(benchmark::State& state) { renderDemoTrack(state, "veryfast"); }
static void demoTrackToMp4Ultrafast(benchmark::State& state) { renderDemoTrack(state, "ultrafast"); }
BENCHMARK(demoTrackToMp4Veryfast)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(demoTrackToMp4Ultrafast)->Unit(benchmark::kSecond)->Iterations(1);

BENCHMARK_MAIN();
