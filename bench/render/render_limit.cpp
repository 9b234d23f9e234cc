// Benchmark helper, run by render_bench as a child under taskset, in one of two modes:
//   render_limit render ARGS...
//     `vorthane ARGS...` in this process (the program's own main), then its wall time, its peak
//     memory (VmHWM) and every thread's processor time, read from the thread's own clock
//     (CLOCK_THREAD_CPUTIME_ID) as it ends, by the thread's name.
//   render_limit encode FOLDER OUT.mp4 SIZE PRESET [FRAMES [AT_ONCE]]
//     The limit of a render: the board's pictures of a PNG sequence the player wrote (FOLDER,
//     %05d.png from 0) made into the video's frames by the player's own picture graph and kept in
//     memory, then, timed, encoded alone: cut into the player's segments, each by the x264 the
//     player's video track opens for it (its settings, its frame threads), as many segments at
//     once as the render encodes on these cores (or AT_ONCE, e.g. one a core: what the render
//     would reach without its bound on memory), the packets written in order into OUT (video
//     alone), whose video stream is the render's byte for byte. Prints the same lines as render.
// Each line is "key value..."; render_bench reads them.
#include <dlfcn.h>
#include <png.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "host_status.h"
#include "picture_graph.h"
#include "vboard.h"
#include "video_encode.h"
#include "video_layout.h"
#include "video_track.h"
#include "vorthane_main.h"

static double clockSeconds(clockid_t clock)
{
    timespec t;
    clock_gettime(clock, &t);
    return double(t.tv_sec) + t.tv_nsec * 1e-9;
}

// Every thread's figures, gathered as each ends, by its name.
struct ThreadKind {
    int count;
    double busy;       // processor seconds, all of them
    double alive;      // seconds from start to end, all of them
    double busiest;    // processor seconds, the busiest one
};
static std::mutex kindsLock;
static std::map<std::string, ThreadKind> kinds;

static void recordThread(const char* name, double busy, double alive)
{
    std::lock_guard<std::mutex> hold(kindsLock);
    ThreadKind& kind = kinds[name];
    kind.count++;
    kind.busy += busy;
    kind.alive += alive;
    kind.busiest = std::max(kind.busiest, busy);
}

// A thread's own clock, read as the thread ends (by its return or pthread_exit: a thread_local's
// destructor runs either way), with the name it has then.
struct ThreadClock {
    double started = -1;
    ~ThreadClock()
    {
        if (started < 0) return;
        char name[32] = "";
        pthread_getname_np(pthread_self(), name, sizeof name);
        recordThread(name, clockSeconds(CLOCK_THREAD_CPUTIME_ID), clockSeconds(CLOCK_MONOTONIC) - started);
    }
};
static thread_local ThreadClock threadClock;

struct ThreadStart {
    void* (*routine)(void*);
    void* argument;
};

static void* clockedThread(void* argument)
{
    ThreadStart start = *static_cast<ThreadStart*>(argument);
    delete static_cast<ThreadStart*>(argument);
    threadClock.started = clockSeconds(CLOCK_MONOTONIC);
    return start.routine(start.argument);
}

// Every thread of the process, the libraries' (std::thread, x264's own) included, starts here:
// this program's pthread_create comes before libc's for every library it loads.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*), void* argument)
{
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    ThreadStart* start = new ThreadStart{routine, argument};
    int status = real(thread, attributes, clockedThread, start);
    if (status != 0) delete start;
    return status;
}

static long peakMemoryKb()
{
    long kb = -1;
    if (FILE* file = fopen("/proc/self/status", "r")) {
        char line[256];
        while (fgets(line, sizeof line, file))
            if (sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
        fclose(file);
    }
    return kb;
}

static void printFigures(double wall, double runThreadBusy)
{
    printf("wall %.4f\n", wall);
    printf("peak_kb %ld\n", peakMemoryKb());
    recordThread("run", runThreadBusy, wall);
    std::lock_guard<std::mutex> hold(kindsLock);
    for (const auto& [name, kind] : kinds)
        printf("thread %d %.4f %.4f %.4f %s\n", kind.count, kind.busy, kind.alive, kind.busiest, name.empty() ? "?" : name.c_str());
}

static int renderMode(int argc, char** argv)
{
    double start = clockSeconds(CLOCK_MONOTONIC);
    int status = vorthaneMain(argc, argv);
    double wall = clockSeconds(CLOCK_MONOTONIC) - start;
    if (status != 0) return status;
    printFigures(wall, clockSeconds(CLOCK_THREAD_CPUTIME_ID));
    return 0;
}

// One PNG of the sequence back to the board's RGB565: the sequence widened each channel by bit
// replication, so its top bits are the board's own.
static bool readBoardPicture(const std::string& path, uint16_t* pixels)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    if (image.width != VBOARD_WIDTH || image.height != VBOARD_HEIGHT) {
        png_image_free(&image);
        return false;
    }
    std::vector<uint8_t> rgb(size_t(VBOARD_WIDTH) * VBOARD_HEIGHT * 3);
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return false;
    for (size_t i = 0; i < size_t(VBOARD_WIDTH) * VBOARD_HEIGHT; i++)
        pixels[i] = uint16_t(((rgb[3 * i] >> 3) << 11) | ((rgb[3 * i + 1] >> 2) << 5) | (rgb[3 * i + 2] >> 3));
    return true;
}

// Writes the segments' packets in order into `path`, the video stream alone.
static bool writeVideo(const char* path, const VideoTrack* track, std::vector<std::vector<AVPacket*>>* segments)
{
    AVFormatContext* format = nullptr;
    if (avformat_alloc_output_context2(&format, nullptr, nullptr, path) < 0) return false;
    AVStream* stream = avformat_new_stream(format, nullptr);
    bool ok = stream && avcodec_parameters_copy(stream->codecpar, track->parameters) >= 0;
    if (ok) {
        stream->time_base = track->time;
        ok = avio_open(&format->pb, path, AVIO_FLAG_WRITE) >= 0 && avformat_write_header(format, nullptr) >= 0;
    }
    for (auto& packets : *segments)
        for (AVPacket*& packet : packets) {
            if (ok) {
                av_packet_rescale_ts(packet, track->time, stream->time_base);
                packet->stream_index = 0;
                ok = av_interleaved_write_frame(format, packet) >= 0;
            }
            av_packet_free(&packet);
        }
    if (ok) ok = av_write_trailer(format) >= 0;
    if (format->pb) avio_closep(&format->pb);
    avformat_free_context(format);
    return ok;
}

static int encodeMode(int argc, char** argv)
{
    if (argc < 5) {
        fprintf(stderr, "usage: render_limit encode FOLDER OUT.mp4 SIZE PRESET [FRAMES [AT_ONCE]]\n");
        return 2;
    }
    std::string folder = argv[1];
    const char* out = argv[2];
    VideoLayout layout = videoLayoutDefault();
    if (!videoSizeParse(argv[3], &layout.width, &layout.height)) {
        fprintf(stderr, "render_limit: no such size '%s'\n", argv[3]);
        return 2;
    }
    long frames = argc > 5 ? atol(argv[5]) : -1;
    int atOnce = argc > 6 ? atoi(argv[6]) : 0;

    // The board's pictures, then the video's frames as the player makes them.
    std::vector<AVFrame*> pictures;
    std::vector<uint16_t> board(size_t(VBOARD_WIDTH) * VBOARD_HEIGHT);
    const char* what = nullptr;
    PictureGraph* graph = nullptr;
    if (pictureGraphCreate(&graph, &layout, nullptr, &what) < 0) {
        fprintf(stderr, "render_limit: %s\n", what);
        return 1;
    }
    for (long n = 0; frames < 0 || n < frames; n++) {
        char name[32];
        snprintf(name, sizeof name, "/%05ld.png", n);
        if (!readBoardPicture(folder + name, board.data())) break;
        AVFrame* picture = av_frame_alloc();
        if (!picture || pictureGraphRun(graph, board.data(), n, picture) < 0) {
            fprintf(stderr, "render_limit: cannot make frame %ld\n", n);
            return 1;
        }
        pictures.push_back(picture);
    }
    pictureGraphDestroy(graph);
    if (pictures.empty()) {
        fprintf(stderr, "render_limit: no pictures in '%s' (a PNG sequence %%05d.png from 0)\n", folder.c_str());
        return 1;
    }

    // The track as the render opens it for these frames: its settings as the output gives them.
    EncodeSettings settings{};
    settings.path = out;
    settings.channelCount = 2;
    settings.rate = 48000;
    settings.preset = argv[4];
    settings.crf = videoDefaultCrf(&layout);
    settings.maxRateKbps = videoDefaultMaxRate(&layout);
    settings.threads = 0;
    settings.layout = &layout;
    settings.expectedPictures = int64_t(pictures.size());
    VideoTrack track{};
    int threads = atOnce > 0 ? atOnce : videoTrackSegmentsAtOnce(&layout, 0, hostCoreCount());
    if (videoTrackOpen(&track, &settings, threads, true, nullptr, &what) < 0) {
        fprintf(stderr, "render_limit: %s\n", what);
        return 1;
    }
    int64_t count = int64_t(pictures.size());
    int64_t segmentCount = (count + track.segmentPictures - 1) / track.segmentPictures;
    std::vector<std::vector<AVPacket*>> segments(static_cast<size_t>(segmentCount));
    std::atomic<int64_t> next{0};
    std::atomic<bool> failed{false};

    // The segment threads, each taking the next segment as the render's do.
    auto encodeSegments = [&] {
        pthread_setname_np(pthread_self(), "x264 segment");
        for (int64_t s; (s = next++) < segmentCount && !failed;) {
            int64_t first = s * track.segmentPictures;
            int64_t last = std::min(count, first + track.segmentPictures);
            AVCodecContext* video = nullptr;
            const char* reason = nullptr;
            if (videoTrackOpenSegmentX264(&track, first, &video, &reason) < 0) {
                failed = true;
                break;
            }
            AVPacket* packet = av_packet_alloc();
            auto drain = [&] {
                while (avcodec_receive_packet(video, packet) == 0) {
                    packet->pts += first;
                    packet->dts += first;
                    if (packet->duration == 0) packet->duration = 1;
                    segments[size_t(s)].push_back(av_packet_clone(packet));
                    av_packet_unref(packet);
                }
            };
            for (int64_t i = first; i < last; i++) {
                pictures[size_t(i)]->pts = i - first;
                if (avcodec_send_frame(video, pictures[size_t(i)]) < 0) failed = true;
                drain();
            }
            avcodec_send_frame(video, nullptr);
            drain();
            av_packet_free(&packet);
            avcodec_free_context(&video);
        }
    };
    double start = clockSeconds(CLOCK_MONOTONIC), startBusy = clockSeconds(CLOCK_THREAD_CPUTIME_ID);
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; i++) workers.emplace_back(encodeSegments);
    for (std::thread& worker : workers) worker.join();
    double wall = clockSeconds(CLOCK_MONOTONIC) - start;
    double busy = clockSeconds(CLOCK_THREAD_CPUTIME_ID) - startBusy;
    if (failed || !writeVideo(out, &track, &segments)) {
        fprintf(stderr, "render_limit: the encode failed\n");
        return 1;
    }
    videoTrackFree(&track);
    for (AVFrame*& picture : pictures) av_frame_free(&picture);
    printf("segments_at_once %d\n", threads);
    printFigures(wall, busy);
    return 0;
}

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    av_log_set_level(AV_LOG_QUIET);
    if (argc > 1 && strcmp(argv[1], "render") == 0) {
        argv[1] = const_cast<char*>("vorthane");
        return renderMode(argc - 1, argv + 1);
    }
    if (argc > 1 && strcmp(argv[1], "encode") == 0) return encodeMode(argc - 1, argv + 1);
    fprintf(stderr, "usage: render_limit render ARGS... | render_limit encode FOLDER OUT.mp4 SIZE PRESET [FRAMES [AT_ONCE]]\n");
    return 2;
}
