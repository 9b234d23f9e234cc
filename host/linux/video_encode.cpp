// The encode stage through FFmpeg: pictures through the picture graph (scale, fill, text,
// yuv420p) and libx264, sound through swresample (48 kHz stereo) and the native AAC encoder, both
// into one muxer. Three parts, each with the state it owns under a lock of its own: the video
// track (video_track.h), the sound track (sound_track.h) and the muxer with the file
// (muxer.h); here are the encoder's entry points over them, its threads, and its one failure.
//
// The video is cut into segments of one closed GOP each. Every segment is encoded by an x264 of
// its own with every setting fixed, so its bytes depend on its pictures and its place in the
// video alone: one thread for most, a fixed number of x264's frame threads for the last few of
// the length the render expects (they are drawn last, and would otherwise each be left on one
// core while the rest stand idle). Several segments are encoded at once (each converting its
// own pictures), and their packets are muxed in order with their timestamps offset by the
// segment's first picture. The sound is cut alike, into segments of about two seconds, each
// encoded by an AAC encoder of its own on a few threads of their own. Packets reach the muxer in
// one order, the two streams merged by decoding time, whichever thread gets there first; so the
// file is the same whatever the machine's cores and however its threads are scheduled. Only how
// many segments are encoded at once follows the cores.
#include "video_encode.h"

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <exception>
#include <pthread.h>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "fault_point.h"
#include "host_status.h"
#include "muxer.h"
#include "platform.h"
#include "sound_track.h"
#include "video_track.h"

// Enough that the sound keeps ahead of the pictures: one AAC encoder makes 17-20 seconds of
// sound a second on this kind of machine, about what the whole render does.
static const int SOUND_THREADS = 2;

struct VideoEncoder {
    Muxer muxer;
    VideoTrack video;
    SoundTrack sound;
    std::atomic<int> status;              // HOST_OK until a part fails (or the encoder is dropped)
    std::vector<std::thread> segmentThreads;
    std::vector<std::thread> soundThreads;
    const SongChapters* chapters;         // the settings', read again at the finish
};

// A part failed (or the encoder is dropped): the first failure is the one kept, and every
// part stops, so that every thread, the caller's included, stops waiting. True for the first.
static bool stageFailed(VideoEncoder* encoder, int status)
{
    int expected = HOST_OK;
    bool first = encoder->status.compare_exchange_strong(expected, status);
    muxerStop(&encoder->muxer);
    videoTrackStop(&encoder->video);
    soundTrackStop(&encoder->sound);
    return first;
}

// A part failed on `error`: every part stops, and the first failure alone is told, on one line,
// with the status every later call returns: HOST_NO_MEMORY for memory, HOST_NO_OUTPUT for the
// rest. `what` says which part failed; null for the file's own writes, whose reason (a full
// disk) says it all. A part stopped by an earlier failure fails too (AVERROR_EXIT), and is not
// told. Returns the status kept, the first failure's.
static int encodeFailed(VideoEncoder* encoder, const char* what, int error)
{
    bool memory = error == AVERROR(ENOMEM);
    if (stageFailed(encoder, memory ? HOST_NO_MEMORY : HOST_NO_OUTPUT)) {
        const char* path = encoder->muxer.path;
        char text[256];
        av_strerror(error, text, sizeof text);
        if (memory) hostError("out of memory writing '%s'; a smaller --size or fewer --threads need less", path);
        // A server that goes away resets the connection or closes it, as the moment falls.
        else if ((error == AVERROR(EPIPE) || error == AVERROR(ECONNRESET)) && !what)
            hostError("cannot write '%s': %s has closed it (%s)", path,
                      encoder->muxer.target == ENCODE_NETWORK ? "the server" : "its reader", text);
        else if (what) hostError("cannot write '%s': %s (%s)", path, what, text);
        else hostError("cannot write '%s': %s", path, text);
    }
    return encoder->status;
}

static bool failing(const VideoEncoder* encoder)
{
    return encoder->status != HOST_OK;
}

// Segments encoded at once: the cores this process may use, so that a render given a share of
// the machine (taskset, a batch's child) keeps to it, as far as the video track's memory allows.
static int segmentThreads(const EncodeSettings* settings)
{
    return videoTrackSegmentsAtOnce(settings->layout, settings->threads, hostCoreCount());
}

// The threads that encode a stream's segments (0: the caller encodes each as it closes). Live,
// one a stream, whatever --threads says: each picture and each span of sound leaves as soon as it
// is encoded, so the packets must come in order, and the caller must not wait for a segment's
// end.
static int encodingThreads(const EncodeSettings* settings, MuxStream stream)
{
    if (settings->live.on) return 1;
    if (settings->threads == 1) return 0;
    return stream == MUX_VIDEO ? segmentThreads(settings) : SOUND_THREADS;
}

// Both tracks, then the file's streams in their order and its header.
static int openStreams(VideoEncoder* encoder, const EncodeSettings* settings)
{
    bool globalHeader = muxerGlobalHeader(&encoder->muxer);
    const char* what = nullptr;
    int error = videoTrackOpen(&encoder->video, settings, encodingThreads(settings, MUX_VIDEO), globalHeader,
                               &encoder->muxer, &what);
    if (error == 0)
        error = soundTrackOpen(&encoder->sound, settings, encodingThreads(settings, MUX_SOUND), globalHeader, &encoder->muxer, &what);
    if (error == AVERROR_ENCODER_NOT_FOUND) {
        hostError("%s", what);
        return HOST_NO_OUTPUT;
    }
    if (error < 0) return encodeFailed(encoder, what, error);
    error = muxerAddStream(&encoder->muxer, MUX_VIDEO, encoder->video.parameters, encoder->video.time);
    if (error == 0) error = muxerAddStream(&encoder->muxer, MUX_SOUND, encoder->sound.parameters, encoder->sound.time);
    if (error == 0) error = muxerAddChapters(&encoder->muxer, settings->chapters);
    if (error == 0) error = muxerWriteHeader(&encoder->muxer, settings->tags);
    return error < 0 ? encodeFailed(encoder, nullptr, error) : HOST_OK;
}

// A segment thread: the video's segments one after another, each written as far as it can be
// once encoded.
static void segmentStage(VideoEncoder* encoder, PictureGraph* graph)
{
    pthread_setname_np(pthread_self(), "x264 segment");
    while (VideoSegment* segment = segmentQueueNext(&encoder->video.queue)) {
        const char* what = nullptr;
        int error = videoTrackEncodeSegment(&encoder->video, segment, graph, &what);
        if (error < 0) {
            encodeFailed(encoder, what, error);
            return;
        }
    }
}

// A sound thread: the sound's segments one after another, each written as far as it can be once
// encoded.
static void soundStage(VideoEncoder* encoder)
{
    pthread_setname_np(pthread_self(), "aac sound");
    while (SoundSegment* segment = segmentQueueNext(&encoder->sound.queue)) {
        const char* what = nullptr;
        int error = soundTrackEncodeSegment(&encoder->sound, segment, &what);
        if (error < 0) {
            encodeFailed(encoder, what, error);
            return;
        }
    }
}

// One thread more; false when the system gives none (a process's limit on threads, or no memory
// for its stack).
template <typename Stage, typename... Args> static bool startThread(std::vector<std::thread>* threads, Stage stage, Args... args)
{
    if (faultPoint("encoder.thread")) return false;
    try {
        threads->emplace_back(stage, args...);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// The target could not be opened: a network address that does not answer and a FIFO's wait
// that Ctrl-C ended say so in their own words; the rest as any failed write.
static int openFailed(VideoEncoder* encoder, const EncodeSettings* settings, int error)
{
    if (error == AVERROR_EXIT && hostInterrupted()) {
        stageFailed(encoder, HOST_INTERRUPTED);
        hostError("interrupted while waiting for a reader on '%s'", settings->path);
        return HOST_INTERRUPTED;
    }
    if (settings->target != ENCODE_NETWORK) return encodeFailed(encoder, nullptr, error);
    stageFailed(encoder, HOST_NO_OUTPUT);
    char text[256];
    av_strerror(error, text, sizeof text);
    hostError("cannot connect to %s: %s; check the address, and that its server is running and takes the stream",
              settings->path, text);
    return HOST_NO_OUTPUT;
}

int videoEncodeCreate(VideoEncoder** out, const EncodeSettings* settings)
{
    av_log_set_level(AV_LOG_QUIET);   // our own one-line reasons replace FFmpeg's messages
    VideoEncoder* encoder = new (std::nothrow) VideoEncoder{};
    if (!encoder) {
        hostError("out of memory writing '%s'; a smaller --size or fewer --threads need less", settings->path);
        return HOST_NO_MEMORY;
    }
    encoder->status = HOST_OK;
    encoder->chapters = settings->chapters;
    int error = muxerOpenTarget(&encoder->muxer, settings);
    if (error == AVERROR_MUXER_NOT_FOUND) {
        hostError("cannot tell a video format from the name '%s'; end it in .mp4 (or .mkv, .mov), or in %%05d.png for images",
                  settings->path);
        videoEncodeDestroy(encoder);
        return HOST_USAGE;
    }
    int result = error < 0 ? openFailed(encoder, settings, error) : openStreams(encoder, settings);
    if (result == HOST_OK && encoder->video.threaded) {
        bool started = true;
        for (int i = 0; started && i < encodingThreads(settings, MUX_SOUND); i++)
            started = startThread(&encoder->soundThreads, soundStage, encoder);
        for (size_t i = 0; started && i < encoder->video.graphs.size(); i++)
            started = startThread(&encoder->segmentThreads, segmentStage, encoder, encoder->video.graphs[i]);
        // Those started stop at the failure, and are joined as the encoder goes.
        if (!started) result = encodeFailed(encoder, "cannot start a thread", AVERROR(ENOMEM));
    }
    if (result != HOST_OK) {
        videoEncodeDestroy(encoder);
        return result;
    }
    *out = encoder;
    return HOST_OK;
}

int videoEncodeFrame(VideoEncoder* encoder, const uint16_t* pixels)
{
    if (failing(encoder)) return encoder->status;
    const char* what = nullptr;
    int error = videoTrackAddPicture(&encoder->video, pixels, &what);
    return error < 0 ? encodeFailed(encoder, what, error) : int(encoder->status);
}

int videoEncodeAudio(VideoEncoder* encoder, const float* samples, int frames)
{
    if (failing(encoder)) return encoder->status;
    const char* what = nullptr;
    int error = soundTrackAdd(&encoder->sound, samples, frames, &what);
    return error < 0 ? encodeFailed(encoder, what, error) : int(encoder->status);
}

// Tells every part that nothing more comes, and waits for the threads to end.
static void joinStages(VideoEncoder* encoder)
{
    segmentQueueClose(&encoder->video.queue);
    segmentQueueClose(&encoder->sound.queue);
    muxerEndStream(&encoder->muxer, MUX_VIDEO, encoder->video.segmentsMade);
    muxerEndStream(&encoder->muxer, MUX_SOUND, encoder->sound.segmentsMade);
    for (std::thread& thread : encoder->soundThreads) thread.join();
    encoder->soundThreads.clear();
    for (std::thread& thread : encoder->segmentThreads) thread.join();
    encoder->segmentThreads.clear();
}

int videoEncodeFinish(VideoEncoder* encoder)
{
    const char* what = nullptr;
    int error = failing(encoder) ? AVERROR_EXIT : videoTrackEnd(&encoder->video, &what);
    if (error == 0) {
        error = soundTrackEnd(&encoder->sound, &what);
        muxerEndStream(&encoder->muxer, MUX_SOUND, encoder->sound.segmentsMade);
    }
    if (error < 0) encodeFailed(encoder, what, error);
    joinStages(encoder);
    if (failing(encoder)) return encoder->status;
    error = muxerSettleChapters(&encoder->muxer, encoder->chapters);
    if (error == 0) error = muxerFinish(&encoder->muxer, &what);
    return error < 0 ? encodeFailed(encoder, what, error) : HOST_OK;
}

int videoEncodeFinishAs(VideoEncoder* encoder, const char* path)
{
    muxerFinalName(&encoder->muxer, path);
    return videoEncodeFinish(encoder);
}

void videoEncodeDestroy(VideoEncoder* encoder)
{
    if (!encoder) return;
    stageFailed(encoder, HOST_NO_OUTPUT);   // quietly: whatever still runs stops
    joinStages(encoder);
    muxerClose(&encoder->muxer);
    videoTrackFree(&encoder->video);
    soundTrackFree(&encoder->sound);
    delete encoder;
}
