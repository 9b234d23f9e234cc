// Benchmark: `vorthane render` of the demo track beside its limit, the encode alone of the same
// frames, each a child under taskset on 2 cores and on all this bench may use, in alternating
// runs of one sitting:
//   - the render (render_limit render: the program's own main in a process whose every thread's
//     processor time is read from the thread's own clock as it ends), at 480p with superfast
//     (the default) and ultrafast and at 1080p, against the limit: the render's own frames
//     (its PNG sequence, made into the video's frames by its picture graph and kept in memory)
//     encoded alone by the x264s its video track opens, cut into its segments, as many at once
//     as the render encodes (render_limit encode); and against the ceiling, the same with one
//     segment a core. The limit's video stream must be the render's byte for byte (sha256 of
//     each, printed), or the bench fails: what it measures is what the render encodes.
//   - the peak memory (VmHWM) of each render, and of a 4k one;
//   - a PNG sequence of the same frames against the MP4;
//   - a batch of 8 songs with --jobs 8, at the default split of the cores and at --threads 1
//     to 4 for each song.
// Every figure is a median of RUNS; ratios are of medians taken in the same sitting.
//   render_bench [SECONDS [RUNS]]     (default 30 s of the demo track, 3 runs)
// Run from the bin folder, beside vorthane, render_limit and the module.
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

static double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + t.tv_nsec * 1e-9;
}

struct ThreadKind {
    int count;
    double busy, alive, busiest;
};

struct ChildRun {
    int status;
    double wall;          // the child's own figure where it gives one (render_limit), else from here
    long peakKb;
    int atOnce;
    std::map<std::string, ThreadKind> threads;
};

// Runs argv under taskset on `cores` (empty: as it is), reading render_limit's lines from its
// standard output.
static ChildRun runChild(const std::string& cores, std::vector<std::string> args)
{
    if (!cores.empty()) args.insert(args.begin(), {"taskset", "-c", cores});
    std::string command;
    for (const std::string& arg : args) command += "'" + arg + "' ";
    ChildRun run{};
    run.wall = -1;
    run.peakKb = -1;
    double start = now();
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        run.status = -1;
        return run;
    }
    char line[512];
    while (fgets(line, sizeof line, pipe)) {
        ThreadKind kind{};
        char name[64] = "";
        if (sscanf(line, "wall %lf", &run.wall) == 1) continue;
        if (sscanf(line, "peak_kb %ld", &run.peakKb) == 1) continue;
        if (sscanf(line, "segments_at_once %d", &run.atOnce) == 1) continue;
        if (sscanf(line, "thread %d %lf %lf %lf %63[^\n]", &kind.count, &kind.busy, &kind.alive, &kind.busiest, name) == 5)
            run.threads[name] = kind;
    }
    int status = pclose(pipe);
    if (run.wall < 0) run.wall = now() - start;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

static std::string firstWord(const std::string& command)
{
    FILE* pipe = popen(command.c_str(), "r");
    char text[256] = {};
    if (pipe) {
        if (!fgets(text, sizeof text, pipe)) text[0] = 0;
        pclose(pipe);
    }
    std::string word(text);
    return word.substr(0, word.find_first_of(" \n"));
}

// The sha256 of a file's video stream, packet by packet (its container's bytes aside).
static std::string videoStreamSum(const std::string& path)
{
    std::string sum = firstWord("ffmpeg -nostdin -v error -i '" + path + "' -map 0:v -c copy -f streamhash -hash sha256 - 2>/dev/null");
    return sum.substr(sum.find('=') + 1);
}

static std::vector<int> allowedCores()
{
    cpu_set_t set;
    std::vector<int> cores;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
            if (CPU_ISSET(cpu, &set)) cores.push_back(cpu);
    return cores;
}

static std::string coreList(const std::vector<int>& cores, size_t count)
{
    std::string list;
    for (size_t i = 0; i < count; i++) list += (i ? "," : "") + std::to_string(cores[i]);
    return list;
}

static double median(std::vector<double> values)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

static double loadAverage()
{
    double load = 0;
    if (FILE* file = fopen("/proc/loadavg", "r")) {
        if (fscanf(file, "%lf", &load) != 1) load = 0;
        fclose(file);
    }
    return load;
}

// The processor's name, as the kernel tells it.
static std::string cpuName()
{
    std::string name = "unknown";
    if (FILE* file = fopen("/proc/cpuinfo", "r")) {
        char line[512];
        while (fgets(line, sizeof line, file))
            if (strncmp(line, "model name", 10) == 0 && strchr(line, ':')) {
                name = strchr(line, ':') + 2;
                name.erase(name.find_last_not_of(" \n") + 1);
                break;
            }
        fclose(file);
    }
    return name;
}

// One line a kind of thread, from the threads' own clocks: how many, their processor seconds in
// all and the busiest one's, and how long they lived in all.
static void printThreads(const ChildRun& run)
{
    for (const auto& [name, kind] : run.threads)
        printf("        %-16s x%-3d busy %7.2f s (busiest %6.2f s), alive %7.2f s\n", name.c_str(), kind.count, kind.busy,
               kind.busiest, kind.alive);
}

static bool failed(const ChildRun& run, const char* what)
{
    if (run.status == 0) return false;
    fprintf(stderr, "render_bench: %s failed (exit %d)\n", what, run.status);
    return true;
}

struct Sides {
    std::vector<double> render, limit, ceiling;
    std::vector<long> peaks;
    ChildRun lastRender, lastLimit;
    std::string renderSum, limitSum;
};

// The render, its limit and its ceiling, `runs` times in turn on `cores`.
static bool measure(const std::string& bin, const std::string& scratch, const std::string& cores, int coreCount, int runs,
                    const std::string& size, const char* preset, double seconds, long frames, Sides* sides)
{
    std::string out = scratch + "/render.mp4", limitOut = scratch + "/limit.mp4";
    std::string duration = std::to_string(seconds);
    for (int run = 0; run < runs; run++) {
        ChildRun render = runChild(cores, {bin + "/render_limit", "render", "render", "--quiet", "-y", "--duration", duration,
                                           "--preset", preset, "--size", size, "-o", out});
        ChildRun limit = runChild(cores, {bin + "/render_limit", "encode", scratch + "/board", limitOut, size, preset,
                                          std::to_string(frames)});
        ChildRun ceiling = runChild(cores, {bin + "/render_limit", "encode", scratch + "/board", scratch + "/ceiling.mp4", size,
                                            preset, std::to_string(frames), std::to_string(std::min(coreCount, 16))});
        if (failed(render, "the render") || failed(limit, "the limit") || failed(ceiling, "the ceiling")) return false;
        sides->render.push_back(render.wall);
        sides->limit.push_back(limit.wall);
        sides->ceiling.push_back(ceiling.wall);
        sides->peaks.push_back(render.peakKb);
        sides->lastRender = render;
        sides->lastLimit = limit;
    }
    sides->renderSum = videoStreamSum(out);
    sides->limitSum = videoStreamSum(limitOut);
    return true;
}

static long songFrames(double seconds)
{
    return long(seconds * 60 + 0.5);
}

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    double seconds = argc > 1 ? atof(argv[1]) : 30;
    int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) < 0) return 1;
    std::string bin(self);
    bin = bin.substr(0, bin.rfind('/'));
    std::string program = bin + "/vorthane";
    std::string scratch = "/tmp/vorthane-render-bench-" + std::to_string(getpid());
    if (system(("mkdir -p '" + scratch + "/board' '" + scratch + "/png' '" + scratch + "/songs' '" + scratch + "/batch'").c_str()) != 0)
        return 1;
    std::vector<int> cores = allowedCores();
    std::vector<size_t> counts = {2};
    if (cores.size() > 2) counts.push_back(cores.size());
    printf("render_bench: %.1f s of the demo track, %d runs each, %zu cores allowed (%s), load average %.2f at the start\n",
           seconds, runs, cores.size(), cpuName().c_str(), loadAverage());

    // The board's pictures once, as the render draws them, for the limit.
    ChildRun made = runChild("", {program, "render", "--quiet", "--duration", std::to_string(seconds), "--png-level", "0", "-o",
                                  scratch + "/board/%05d.png"});
    if (failed(made, "writing the demo's pictures")) return 1;
    bool good = true;

    struct Case {
        const char* size;
        const char* preset;
        double seconds;
    };
    const Case cases[] = {{"480p", "superfast", seconds}, {"480p", "ultrafast", seconds}, {"1080p", "superfast", seconds / 3}};
    for (const Case& c : cases) {
        printf("\n%s, preset %s, %.1f s\n", c.size, c.preset, c.seconds);
        for (size_t count : counts) {
            Sides sides;
            if (!measure(bin, scratch, coreList(cores, count), int(count), runs, c.size, c.preset, c.seconds, songFrames(c.seconds),
                         &sides)) {
                good = false;
                continue;
            }
            double render = median(sides.render), limit = median(sides.limit), ceiling = median(sides.ceiling);
            long peak = *std::max_element(sides.peaks.begin(), sides.peaks.end());
            printf("  %2zu cores: render %6.3f s (%5.2fx real time)  limit %6.3f s (%d segments at once)  render/limit %.3f   "
                   "ceiling %6.3f s (%d at once)  render/ceiling %.3f   peak %.1f MiB   load %.1f\n",
                   count, render, c.seconds / render, limit, sides.lastLimit.atOnce, render / limit, ceiling,
                   std::min(int(count), 16), render / ceiling, peak / 1024.0, loadAverage());
            bool same = sides.renderSum == sides.limitSum && !sides.renderSum.empty();
            printf("      video stream sha256: render %s, limit %s%s\n", sides.renderSum.c_str(), sides.limitSum.c_str(),
                   same ? " (the same)" : "  DIFFER");
            if (!same) good = false;
            printf("      render's threads (last run):\n");
            printThreads(sides.lastRender);
            printf("      limit's threads (last run):\n");
            printThreads(sides.lastLimit);
        }
    }

    // The peak memory of a 4k render on every core (shorter: x264 at 4k is slow).
    double fourK = std::min(seconds, 5.0);
    ChildRun big = runChild(coreList(cores, cores.size()), {bin + "/render_limit", "render", "render", "--quiet", "-y", "--duration",
                                                             std::to_string(fourK), "--size", "4k", "-o", scratch + "/4k.mp4"});
    if (!failed(big, "the 4k render"))
        printf("\n4k, %.1f s, %zu cores: render %.3f s, peak %.1f MiB\n", fourK, cores.size(), big.wall, big.peakKb / 1024.0);
    else
        good = false;

    // A PNG sequence of the same frames beside the MP4, on every core.
    printf("\nPNG sequence (the default level) against MP4, %zu cores:\n", cores.size());
    std::vector<double> png, mp4;
    for (int run = 0; run < runs; run++) {
        system(("rm -f '" + scratch + "'/png/*.png").c_str());
        ChildRun sequence = runChild(coreList(cores, cores.size()), {program, "render", "--quiet", "-y", "--duration",
                                                                     std::to_string(seconds), "-o", scratch + "/png/%05d.png"});
        ChildRun video = runChild(coreList(cores, cores.size()), {program, "render", "--quiet", "-y", "--duration",
                                                                  std::to_string(seconds), "-o", scratch + "/render.mp4"});
        if (failed(sequence, "the PNG sequence") || failed(video, "the MP4")) {
            good = false;
            break;
        }
        png.push_back(sequence.wall);
        mp4.push_back(video.wall);
    }
    if (!png.empty())
        printf("  PNG %.3f s, MP4 %.3f s: the PNG sequence at %.2f of the MP4's speed\n", median(png), median(mp4),
               median(mp4) / median(png));

    // Eight songs at once, as a batch splits the cores, against each child given 1 to 4 threads.
    printf("\nbatch of 8 songs (%.1f s each) with --jobs 8, %zu cores:\n", seconds / 2, cores.size());
    for (int i = 0; i < 8; i++) {
        std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i 'sine=f=" + std::to_string(220 + 55 * i) + ":d=" +
                           std::to_string(seconds / 2) + ":r=44100' -ac 2 '" + scratch + "/songs/song" + std::to_string(i) + ".wav'";
        if (system(make.c_str()) != 0) {
            fprintf(stderr, "render_bench: cannot make the batch's songs with ffmpeg\n");
            return 1;
        }
    }
    const char* splits[] = {"default", "1", "2", "3", "4"};
    std::map<std::string, std::vector<double>> batchWalls;
    for (int run = 0; run < runs; run++)
        for (const char* split : splits) {
            std::vector<std::string> args = {program, "render", scratch + "/songs", "-o", scratch + "/batch/{stem}.mp4", "--jobs", "8",
                                             "--quiet", "-y"};
            if (strcmp(split, "default") != 0) args.insert(args.end(), {"--threads", split});
            ChildRun batch = runChild(coreList(cores, cores.size()), args);
            if (failed(batch, "the batch")) {
                good = false;
                continue;
            }
            batchWalls[split].push_back(batch.wall);
        }
    for (const char* split : splits)
        printf("  %-8s %7.3f s\n", strcmp(split, "default") == 0 ? "default" : (std::string("--threads ") + split).c_str(),
               median(batchWalls[split]));

    system(("rm -rf '" + scratch + "'").c_str());
    return good ? 0 : 1;
}
