// The output sinks of an offline run, and the checks on an output's name made before the run.
#include "output_sink.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <csignal>
#endif

#include "host_status.h"
#include "png_output.h"
#include "png_sequence.h"
#include "video_encode.h"

// The containers the video encoder writes (H.264 with AAC): anything else is refused by name.
static const char* const videoContainers[] = {".mp4", ".m4v", ".mkv", ".mov"};
// Contains %05d, so it may be handed to hostError only as an argument and never as the format.
static const char videoNames[] = "end it in .mp4 (or .m4v, .mkv, .mov) for a video, or in %05d.png for a PNG sequence";

// Case is ignored, so "CLIP.MP4" is a video too. The lengths are compared first, as a shorter text
// would put the pointer before its start.
static bool endsWith(const char* text, const char* suffix)
{
    size_t length = strlen(text), suffixLength = strlen(suffix);
    return length >= suffixLength && strcasecmp(text + length - suffixLength, suffix) == 0;
}

// Looks at the last path component only, so the dot in "out.d/clip" does not count, nor does the
// leading dot of ".hidden". The result points into path and includes the dot; null means no
// extension.
static const char* extensionOf(const char* path)
{
    const char* slash = strrchr(path, '/');
    const char* base = slash ? slash + 1 : path;
    const char* dot = strrchr(base, '.');
    return dot && dot != base ? dot : nullptr;
}

// Sorts the name by what pngPatternKind finds: negative for a bad pattern with its message in
// error, 1 for a numbered pattern, otherwise a plain name that is judged by its ending. *kind is
// set only when HOST_OK is returned.
int outputKindForRender(const char* path, OutputKind* kind)
{
    char error[600];
    int pattern = pngPatternKind(path, error, sizeof error);
    if (pattern < 0) {
        hostError("%s", error);
        return HOST_USAGE;
    }
    if (pattern == 1) {
        if (!endsWith(path, ".png")) {
            hostError("cannot write '%s': an image sequence is PNG files; end the name in .png, as frames/f%%05d.png", path);
            return HOST_USAGE;
        }
        *kind = OUTPUT_IMAGE_SEQUENCE;
        return HOST_OK;
    }
    if (endsWith(path, ".png")) {
        size_t length = strlen(path);
        // Builds the suggestion by dropping the four characters of ".png": "out.png" prints as
        // "out%05d.png".
        hostError("render writes a video or an image sequence: give -o %.*s%%05d.png for images", int(length - 4), path);
        return HOST_USAGE;
    }
    for (const char* container : videoContainers) {
        if (endsWith(path, container)) {
            *kind = OUTPUT_VIDEO;
            return HOST_OK;
        }
    }
    const char* extension = extensionOf(path);
    if (!extension) hostError("cannot tell a video format from the name '%s'; %s", path, videoNames);
    else hostError("cannot write '%s': this player does not write %s files; %s", path, extension, videoNames);
    return HOST_USAGE;
}

// Finds a bad overlay before any frame is drawn. Without an overlay nothing is tested, so a font
// that cannot be read does not matter then.
int outputCheckVideoLayout(const VideoLayout* layout)
{
    if (!layout->overlay) return HOST_OK;
    char text[2048];
    SongTags none{};
    // Expanding with empty tags tests only the form of the template. On failure the buffer holds
    // the reason, which is printed next.
    if (!songTagsExpand(&none, layout->overlay, text, sizeof text)) {
        hostError("--overlay %s", text);
        return HOST_USAGE;
    }
    FILE* font = fopen(layout->overlayFont, "rb");
    if (!font) {
        hostError("cannot read the overlay's font '%s': %s (the default comes with Debian's fonts-dejavu-core; or give "
                  "--overlay-font FILE)", layout->overlayFont, strerror(errno));
        return HOST_USAGE;
    }
    fclose(font);
    return HOST_OK;
}

int outputCheckSnapshotName(const char* path)
{
    char error[600];
    // Anything but 0 is refused, which covers both a malformed pattern and a valid numbered one.
    if (pngPatternKind(path, error, sizeof error) != 0 || !endsWith(path, ".png")) {
        hostError("cannot write '%s': a snapshot is one PNG picture; give -o FILE.png", path);
        return HOST_USAGE;
    }
    return HOST_OK;
}

int outputCheckNotSong(const char* path, const char* song, int64_t firstFrame)
{
    if (!song) return HOST_OK;
    char name[4200];
    snprintf(name, sizeof name, "%s", path);
    char error[600];
    // For a sequence, the name compared is that of the first picture: "f%05d.png" from frame 120
    // is checked as "f00120.png".
    if (pngPatternKind(path, error, sizeof error) == 1) pngPatternName(path, firstFrame, name, sizeof name);
    // The same file however it is spelled (./in/../in/x, a link) is the same device and inode.
    struct stat output, input;
    // An output that does not exist yet fails its stat and passes, since it cannot be the song.
    if (stat(name, &output) == 0 && stat(song, &input) == 0 && output.st_dev == input.st_dev && output.st_ino == input.st_ino) {
        hostError("cannot write '%s': it is the song being read; give the output another name", path);
        return HOST_USAGE;
    }
    return HOST_OK;
}

// A temporary is "<name>.part<pid>": its writer's process id, so that only the temporaries
// of processes that are gone are removed, never those of a render still running.
static bool staleTemporary(const char* entry, const std::string& stem, bool sequence, const std::string& tail)
{
    const char* part = strstr(entry, ".part");
    if (!part) return false;
    const char* digits = part + 5;
    // Everything after ".part" must be digits, so a file such as "x.part2b" is left alone.
    if (!*digits || strspn(digits, "0123456789") != strlen(digits)) return false;
    std::string name(entry, size_t(part - entry));
    if (!sequence && name != stem) return false;
    if (sequence) {
        // The length is tested first so that stem and tail cannot overlap in a short name; the
        // subtraction for the middle part depends on it.
        if (name.size() < stem.size() + tail.size() || name.compare(0, stem.size(), stem) != 0 ||
            name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
            return false;
        // For the pattern "f%05d.png", the entry "f00012.png.part345" has the name "f00012.png"
        // and the middle "00012". A middle with other characters belongs to some other file.
        std::string middle = name.substr(stem.size(), name.size() - stem.size() - tail.size());
        if (middle.empty() || strspn(middle.c_str(), "0123456789-") != middle.size()) return false;
    }
#ifdef _WIN32
    return false;   // no cheap way to ask whether the writer still runs; left for the user
#else
    long pid = strtol(digits, nullptr, 10);
    // Signal 0 sends nothing and only asks whether the process exists. ESRCH alone proves that it
    // is gone; a refusal for lack of permission means it still runs, and its file stays. Zero and
    // negative ids would address process groups, so they are ruled out first.
    return pid > 0 && pid != long(getpid()) && kill(pid_t(pid), 0) != 0 && errno == ESRCH;
#endif
}

static void removeStaleTemporaries(const char* path, bool sequence)
{
    std::string full(path);
    size_t slash = full.rfind('/');
    // A name without a slash means the current folder, and one directly under the root keeps the
    // "/" itself.
    std::string folder = slash == std::string::npos ? "." : full.substr(0, slash == 0 ? 1 : slash);
    std::string base = slash == std::string::npos ? full : full.substr(slash + 1);
    std::string stem = base, tail;
    if (sequence) {
        // Splits the pattern around its conversion: "f%05d.png" gives the stem "f" and the tail
        // ".png".
        size_t percent = base.find('%');
        size_t conversion = base.find('d', percent);
        stem = base.substr(0, percent);
        tail = base.substr(conversion + 1);
    }
    DIR* dir = opendir(folder.c_str());
    // Clearing up is optional, so a folder that cannot be opened is no failure here.
    if (!dir) return;
    while (dirent* entry = readdir(dir)) {
        if (staleTemporary(entry->d_name, stem, sequence, tail)) unlink((folder + "/" + entry->d_name).c_str());
    }
    closedir(dir);
}

// Tries a file beside the output, so a folder that cannot be written is found before the run.
static int probeWritable(const char* path)
{
    char probe[4200];
    // The probe is named like a temporary, so one left behind by a killed process is cleared by a
    // later run through removeStaleTemporaries.
    snprintf(probe, sizeof probe, "%s.part%d", path, int(getpid()));
    // O_EXCL makes the call fail if the file exists, so the unlink below removes only what was
    // created here. The output itself is not touched.
    int fd = open(probe, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) {
        hostError("cannot write '%s': %s", path, strerror(errno));
        return HOST_NO_OUTPUT;
    }
    close(fd);
    unlink(probe);
    return HOST_OK;
}

// The video's text over its picture, from the song's tags: null for none (also when the tags
// give it nothing to say, which a warning tells).
static const char* overlayText(const VideoLayout* layout, const SongTags* tags, char* text, int size)
{
    if (!layout->overlay) return nullptr;
    songTagsExpand(tags, layout->overlay, text, size);   // checked before the run
    // A template like "{artist} - {title}" leaves only its separators when the tags are missing,
    // so blanks, tabs and dashes alone count as no text.
    for (const char* p = text; *p; p++)
        if (*p != ' ' && *p != '-' && *p != '\t') return text;
    hostWarning("--overlay '%s' is empty for this song (it has no such tags); the video shows no text", layout->overlay);
    return nullptr;
}

static int createVideo(OutputSink* sink, const OutputRequest* request, const Run* run)
{
    // The largest span a frame has: the rate over 60, rounded up.
    int span = (run->rate + FRAME_RATE - 1) / FRAME_RATE;
    // Holds one frame of interleaved sound for outputSinkSound. At 22050 Hz a frame is 367.5
    // samples, so the span is 368, or 736 floats in stereo.
    sink->sound = new (std::nothrow) float[size_t(span) * run->channelCount];
    if (!sink->sound) {
        hostError("out of memory for the output");
        return HOST_NO_OUTPUT;
    }
    VideoLayout board = videoLayoutDefault();
    const VideoLayout* layout = request->video ? request->video : &board;
    // 60 pictures a second give a step of 1, 30 give 2.
    sink->frameStep = FRAME_RATE / layout->fps;
    char text[2048];
    EncodeSettings settings{};
    settings.path = request->path;
    settings.channelCount = run->channelCount;
    settings.rate = run->rate;
    settings.preset = request->preset;
    settings.crf = request->crf >= 0 ? request->crf : videoDefaultCrf(layout);
    // A crf chosen by the user goes with a maximum rate of 0; otherwise both numbers come from the
    // layout.
    settings.maxRateKbps = request->crf >= 0 ? 0 : videoDefaultMaxRate(layout);
    settings.threads = request->threads;
    settings.layout = layout;
    // A video takes the first of every frameStep frames.
    settings.expectedPictures = request->expectedFrames >= 0 ? (request->expectedFrames + sink->frameStep - 1) / sink->frameStep : -1;
    settings.overlayText = overlayText(layout, &run->source.tags, text, sizeof text);
    settings.tags = run->config.fed ? nullptr : &run->source.tags;
    return videoEncodeCreate(&sink->encoder, &settings);
}

// *out is set before anything else can fail, so after an error the caller still holds a partly
// built sink to pass to outputSinkDestroy. It is null only when the sink itself could not be
// allocated.
int outputSinkCreate(OutputSink** out, const OutputRequest* request, const Run* run)
{
    OutputSink* sink = new (std::nothrow) OutputSink{};
    *out = sink;
    if (!sink) {
        hostError("out of memory for the output");
        return HOST_NO_OUTPUT;
    }
    sink->kind = request->kind;
    sink->path = request->path;
    sink->snapshotFrame = request->snapshotFrame;
    sink->firstWritten = -1;
    // One picture per frame, until createVideo sets the step of its layout.
    sink->frameStep = 1;
    sink->pngLevel = request->pngLevel;
    bool sequence = request->kind == OUTPUT_IMAGE_SEQUENCE;
    // Done before this run makes temporaries of its own.
    removeStaleTemporaries(request->path, sequence);
    if (request->kind == OUTPUT_VIDEO) return createVideo(sink, request, run);
    if (sequence) {
        char first[4200];
        // For a sequence, snapshotFrame supplies the number in the name that is probed.
        pngPatternName(request->path, request->snapshotFrame, first, sizeof first);
        int status = probeWritable(first);
        if (status == HOST_OK) status = pngSequenceCreate(&sink->sequence, request->path, request->pngLevel, 0);
        return status;
    }
    return probeWritable(request->path);
}

int outputSinkPicture(OutputSink* sink, int64_t index, const uint16_t* picture)
{
    int status = HOST_OK;
    if (sink->kind == OUTPUT_VIDEO) {
        // Counts the pictures received, not frame numbers, so the first one is always written.
        // With a step of 2 the first, third and fifth go to the encoder.
        if (sink->framesSeen++ % sink->frameStep != 0) return HOST_OK;
        status = videoEncodeFrame(sink->encoder, picture);
    } else if (sink->kind == OUTPUT_SNAPSHOT) {
        // Other frames are passed over without error, as the run has to draw them on its way to
        // the wanted one.
        if (index != sink->snapshotFrame) return HOST_OK;
        char error[600];
        status = pngWriteFrame(sink->path, picture, sink->pngLevel, error, sizeof error);
        if (status != HOST_OK) hostError("%s", error);
    } else {
        status = pngSequenceWrite(sink->sequence, index, picture);
        if (status == HOST_OK && sink->firstWritten < 0) sink->firstWritten = index;
        return status;   // counted when settled
    }
    if (status == HOST_OK) sink->framesWritten++;
    return status;
}

// Sound is encoded for every frame, including those whose picture the frame step leaves out;
// otherwise a video at 30 pictures a second would lose half its sound.
int outputSinkSound(OutputSink* sink, const Run* run, const RunFrame* frame)
{
    if (sink->kind != OUTPUT_VIDEO) return HOST_OK;
    int copied = sampleHistoryInterleaved(&run->history, frame->soundFirst, frame->soundCount, sink->sound);
    // A frame for which the history yields nothing adds no sound and is not an error.
    return copied > 0 ? videoEncodeAudio(sink->encoder, sink->sound, copied) : HOST_OK;
}

int outputSinkWrite(OutputSink* sink, const Run* run, const RunFrame* frame)
{
    int status = outputSinkPicture(sink, frame->index, frame->picture);
    // A failed picture stops the frame here, and its sound is not encoded.
    return status == HOST_OK ? outputSinkSound(sink, run, frame) : status;
}

int outputSinkSettle(OutputSink* sink)
{
    if (!sink->sequence) return HOST_OK;
    int status = pngSequenceSettle(sink->sequence);
    // The count is taken even when settling failed, so it tells how many pictures were written
    // before the error.
    sink->framesWritten = pngSequenceWritten(sink->sequence);
    return status;
}

// A sequence is settled again, although renderOffline has done so already; a video is closed by
// its encoder; a snapshot has neither and is complete once its picture is written.
int outputSinkFinish(OutputSink* sink)
{
    if (sink->sequence) return outputSinkSettle(sink);
    return sink->encoder ? videoEncodeFinish(sink->encoder) : HOST_OK;
}

void outputSinkDestroy(OutputSink* sink)
{
    // The sink is null when its allocation failed in outputSinkCreate.
    if (!sink) return;
    videoEncodeDestroy(sink->encoder);
    pngSequenceDestroy(sink->sequence);
    delete[] sink->sound;
    delete sink;
}
