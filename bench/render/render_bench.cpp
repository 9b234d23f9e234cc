// Benchmark: `vorthane render` of the demo track to MP4 as a user runs it, a child process
// under taskset on 2, 4, 8 and all of the cores this bench may use, at the default preset and
// at ultrafast: the real-time factor, each thread's busy and waiting time (from /proc, sampled
// while the child runs), and the sha256 of each output, which must be one per preset. Beside
// it, in the same sitting, ffmpeg's own x264 encode of the same frames (written once as raw
// yuv420p) on the same cores: the ceiling a render that only encoded would reach.
//   render_bench [SECONDS]     (default 30: the whole demo track)
// Run from the bin folder, beside vorthane and the module.
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <map>
#include <string>
#include <vector>

static double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + t.tv_nsec * 1e-9;
}

struct ThreadSeen {
    std::string name;
    double busy;        // user + system seconds
    double started;     // seconds since boot
    double lastSeen;    // seconds since boot
};

static double bootSeconds()
{
    timespec t;
    clock_gettime(CLOCK_BOOTTIME, &t);
    return double(t.tv_sec) + t.tv_nsec * 1e-9;
}

// Every thread of `pid` now: its name (the run's thread is the process itself) and CPU time.
static void sampleThreads(pid_t pid, std::map<int, ThreadSeen>* threads)
{
    static const double tick = double(sysconf(_SC_CLK_TCK));
    std::string folder = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    double at = bootSeconds();
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        FILE* file = fopen((folder + "/" + entry->d_name + "/stat").c_str(), "r");
        if (!file) continue;
        char line[1024] = {};
        size_t length = fread(line, 1, sizeof line - 1, file);
        fclose(file);
        line[length] = 0;
        char* open = strchr(line, '(');
        char* close = strrchr(line, ')');
        if (!open || !close) continue;
        std::string comm(open + 1, close);
        // Fields after the name: state is field 3; utime 14, stime 15, starttime 22.
        std::vector<double> fields;
        for (char* p = strtok(close + 2, " "); p; p = strtok(nullptr, " ")) fields.push_back(atof(p));
        if (fields.size() < 20) continue;
        int tid = atoi(entry->d_name);
        ThreadSeen& seen = (*threads)[tid];
        seen.name = tid == pid ? "run (module, board calls, sound)" : comm == "vorthane" ? "board worker" : comm;
        seen.busy = (fields[11] + fields[12]) / tick;
        seen.started = fields[19] / tick;
        seen.lastSeen = at;
    }
    closedir(dir);
}

struct ChildRun {
    double wall;
    int status;
    std::map<int, ThreadSeen> threads;
};

// Runs argv under taskset on `cores` (empty: as it is), sampling its threads every 20 ms.
static ChildRun runChild(const std::string& cores, std::vector<std::string> args)
{
    if (!cores.empty()) args.insert(args.begin(), {"taskset", "-c", cores});
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ChildRun run{};
    double start = now();
    pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        // taskset execs the program in the same process, so the pid is the render's.
        sampleThreads(pid, &run.threads);
        usleep(20000);
    }
    run.wall = now() - start;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

static std::string sha256(const std::string& path)
{
    std::string command = "sha256sum '" + path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    char text[128] = {};
    if (pipe) {
        if (!fgets(text, sizeof text, pipe)) text[0] = 0;
        pclose(pipe);
    }
    std::string sum(text);
    return sum.substr(0, sum.find(' '));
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

static void printThreads(const ChildRun& run)
{
    // One line a kind of thread: how many, and their busy and waiting seconds (waiting: alive
    // but not on a core), in total and for the busiest.
    std::map<std::string, std::vector<const ThreadSeen*>> kinds;
    for (const auto& [tid, seen] : run.threads) kinds[seen.name].push_back(&seen);
    for (const auto& [name, list] : kinds) {
        double busy = 0, waiting = 0, busiest = 0, busiestWaiting = 0;
        for (const ThreadSeen* seen : list) {
            double alive = std::max(0.0, seen->lastSeen - seen->started);
            busy += seen->busy;
            waiting += std::max(0.0, alive - seen->busy);
            if (seen->busy > busiest) {
                busiest = seen->busy;
                busiestWaiting = std::max(0.0, alive - seen->busy);
            }
        }
        printf("      %-34s x%-3zu busy %6.2f s  waiting %6.2f s  (busiest: busy %5.2f s, waiting %5.2f s)\n", name.c_str(),
               list.size(), busy, waiting, busiest, busiestWaiting);
    }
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

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    double seconds = argc > 1 ? atof(argv[1]) : 30;
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) < 0) return 1;
    std::string bin(self);
    bin = bin.substr(0, bin.rfind('/'));
    std::string program = bin + "/vorthane";
    std::string scratch = "/tmp/vorthane-render-bench-" + std::to_string(getpid());
    if (system(("mkdir -p '" + scratch + "'").c_str()) != 0) return 1;
    std::string duration = std::to_string(seconds);
    std::vector<int> cores = allowedCores();
    std::vector<size_t> counts;
    for (size_t count : {size_t(2), size_t(4), size_t(8)})
        if (count < cores.size()) counts.push_back(count);
    counts.push_back(cores.size());
    printf("render_bench: %.1f s of the demo track, %zu cores allowed, load average %.2f at the start\n", seconds, cores.size(),
           loadAverage());

    // The demo's frames once, as raw yuv420p, for ffmpeg's own encode.
    std::string frames = scratch + "/frames.yuv";
    std::string sequence = scratch + "/f%05d.png";
    ChildRun made = runChild("", {program, "render", "--quiet", "--duration", duration, "--png-level", "0", "-o", sequence});
    std::string convert = "ffmpeg -nostdin -v error -framerate 60 -i '" + sequence + "' -pix_fmt yuv420p -f rawvideo -y '" + frames +
                          "' && rm -f " + scratch + "/f*.png";
    if (made.status != 0 || system(convert.c_str()) != 0) {
        fprintf(stderr, "render_bench: cannot write the demo's frames (is vis_vrth.so beside the bench?)\n");
        return 1;
    }

    for (const char* preset : {"superfast", "ultrafast"}) {
        printf("\npreset %s%s\n", preset, strcmp(preset, "superfast") == 0 ? " (the default)" : "");
        std::string firstSum;
        for (size_t count : counts) {
            std::string list = coreList(cores, count);
            std::string out = scratch + "/render.mp4";
            ChildRun render = runChild(list, {program, "render", "--quiet", "-y", "--duration", duration, "--preset", preset, "-o", out});
            std::string sum = render.status == 0 ? sha256(out) : "failed";
            if (firstSum.empty()) firstSum = sum;
            std::string ceilingOut = scratch + "/ffmpeg.mp4";
            ChildRun ceiling = runChild(list, {"ffmpeg", "-nostdin", "-v", "error", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s",
                                               "640x480", "-framerate", "60", "-i", frames, "-c:v", "libx264", "-preset", preset,
                                               "-crf", "20", "-g", "30", "-y", ceilingOut});
            printf("  %2zu cores: vorthane render %6.2fx real time (%.2f s)   ffmpeg -c:v libx264 on the raw frames %6.2fx "
                   "(%.2f s)   render/ffmpeg %.2f   load %.1f\n",
                   count, seconds / render.wall, render.wall, seconds / ceiling.wall, ceiling.wall, ceiling.wall / render.wall,
                   loadAverage());
            printf("      sha256 %s%s\n", sum.c_str(), sum == firstSum ? "" : "  DIFFERS");
            printThreads(render);
        }
    }
    system(("rm -rf '" + scratch + "'").c_str());
    return 0;
}
