// Benchmark: the demo track rendered offline in this process (synthesis, analysis, module and
// board, picture conversion, H.264 and AAC, muxing): with --threads 1 per x264 preset and with
// the default threads, and 10 s as MP4, as a PNG sequence, at 1080p and vertical; the
// real-time factor over the whole run and the run thread's time per stage. Run from the bin
// folder, beside the module. (render_bench runs the program itself under taskset.)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "audio_source.h"
#include "run.h"
#include "options.h"
#include "vorthane_main.h"

// The demo track through `vorthane render` with `extra` options, into `out`.
static void renderDemoTrackTo(benchmark::State& state, const std::string& out, std::vector<const char*> extra)
{
    // --no-config: a config file of the machine's user would change what is measured.
    std::vector<const char*> argv = {"vorthane", "render", "-o", out.c_str(), "--quiet", "-y", "--no-config"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    Options options;
    if (optionsParse(&options, int(argv.size()), const_cast<char**>(argv.data())) != 0) {
        state.SkipWithError("options");
        return;
    }
    RunStats total{};
    double wall = 0;
    for (auto _ : state) {
        RunStats stats{};
        // The whole run is timed, loading the module and finishing the file included.
        double start = hostSeconds();
        int status = vorthaneRunOffline(&options, nullptr, &stats);
        wall += hostSeconds() - start;
        if (status != 0) {
            state.SkipWithError("the render failed; is vis_vrth.so beside the benchmark?");
            break;
        }
        total.framesDrawn += stats.framesDrawn;
        for (int i = 0; i < 4; i++) total.stageSeconds[i] += stats.stageSeconds[i];
    }
    double songSeconds = double(total.framesDrawn) / FRAME_RATE;
    double frames = double(total.framesDrawn > 0 ? total.framesDrawn : 1);
    state.counters["realtime_factor"] = wall > 0 ? songSeconds / wall : 0;
    state.counters["frames_per_s"] = wall > 0 ? frames / wall : 0;
    // Pipelined, the output stage is only the host thread's hand-off (and the wait for a free
    // queue entry when the encoder is the slower side), plus the final flush.
    const char* names[] = {"ms_per_frame_decode", "ms_per_frame_analysis", "ms_per_frame_module_board", "ms_per_frame_encode_mux"};
    for (int i = 0; i < 4; i++) state.counters[names[i]] = 1000.0 * total.stageSeconds[i] / frames;
}

static void renderDemoTrack(benchmark::State& state, const char* preset, const char* threads)
{
    std::string out = "/tmp/vorthane-bench-" + std::to_string(getpid()) + ".mp4";
    renderDemoTrackTo(state, out, {"--threads", threads, "--preset", preset});
    unlink(out.c_str());
}

// The same 10 s of frames as a PNG sequence (writer threads, zlib level 1) and as the default
// MP4, and as MP4 at 1080p and vertical: the sequence's speed is read against the MP4's.
static void tenSeconds(benchmark::State& state, const char* output, std::vector<const char*> extra)
{
    std::string folder = "/tmp/vorthane-bench-" + std::to_string(getpid());
    mkdir(folder.c_str(), 0755);
    extra.insert(extra.begin(), {"--duration", "10"});
    renderDemoTrackTo(state, folder + "/" + output, extra);
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') unlink((folder + "/" + entry->d_name).c_str());
        closedir(dir);
    }
    rmdir(folder.c_str());
}
static void tenSecondsMp4(benchmark::State& state) { tenSeconds(state, "x.mp4", {}); }
static void tenSecondsPngSequence(benchmark::State& state) { tenSeconds(state, "f%05d.png", {}); }
static void tenSecondsMp4At1080p(benchmark::State& state) { tenSeconds(state, "x.mp4", {"--size", "1080p"}); }
static void tenSecondsMp4Vertical(benchmark::State& state) { tenSeconds(state, "x.mp4", {"--size", "vertical"}); }
BENCHMARK(tenSecondsMp4)->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(tenSecondsPngSequence)->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(tenSecondsMp4At1080p)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(tenSecondsMp4Vertical)->Unit(benchmark::kSecond)->Iterations(1);

// One core: the default preset, the fastest one that still gives a shareable picture, and the
// former default for comparison.
static void oneCoreSuperfast(benchmark::State& state) { renderDemoTrack(state, "superfast", "1"); }
static void oneCoreUltrafast(benchmark::State& state) { renderDemoTrack(state, "ultrafast", "1"); }
static void oneCoreVeryfast(benchmark::State& state) { renderDemoTrack(state, "veryfast", "1"); }
// Threaded: the default threads (one a core), and two.
static void pipelinedDefault(benchmark::State& state) { renderDemoTrack(state, "superfast", "0"); }
static void pipelinedTwoThreads(benchmark::State& state) { renderDemoTrack(state, "superfast", "2"); }
static void pipelinedUltrafast(benchmark::State& state) { renderDemoTrack(state, "ultrafast", "0"); }
BENCHMARK(oneCoreSuperfast)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(oneCoreUltrafast)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(oneCoreVeryfast)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(pipelinedDefault)->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(pipelinedTwoThreads)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(pipelinedUltrafast)->Unit(benchmark::kSecond)->Iterations(3);

BENCHMARK_MAIN();
