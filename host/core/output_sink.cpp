// The output sinks of an offline run, and the checks on an output's name made before the run.
#include "output_sink.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#ifndef _WIN32
#include <sys/file.h>
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 0   // Windows: no child is started while an output is open
#endif

#include "fault_point.h"
#include "host_status.h"
#include "name_template.h"
#include "platform.h"
#include "png_output.h"
#include "png_sequence.h"
#include "rates.h"
#include "video_encode.h"

// The containers the video encoder writes (H.264 with AAC): anything else is refused by name.
const char* const videoContainers[] = {".mp4", ".m4v", ".mkv", ".mov", ".ts", ".flv", ".nut"};
const int videoContainerCount = int(sizeof videoContainers / sizeof videoContainers[0]);
static const char videoNames[] = "end it in .mp4 (or .m4v, .mkv, .mov, .ts, .flv, .nut) for a video, .m3u8 for HLS, in "
                                 "%05d.png for a PNG sequence, or give - or an rtmp://, srt:// or udp:// address";

// --format's names, and FFmpeg's for them.
static const char* const formatNames[][2] = {{"mkv", "matroska"}, {"ts", "mpegts"}, {"nut", "nut"}, {"flv", "flv"}, {"mp4", "mp4"}};

// The network targets, each in the container its protocol carries.
static const char* const networkSchemes[][2] = {{"rtmp://", "flv"}, {"rtmps://", "flv"}, {"srt://", "mpegts"}, {"udp://", "mpegts"}};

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

// The names that mean standard output.
static bool namesStandardOutput(const char* path)
{
    static const char* const names[] = {"-", "pipe:", "pipe:1", "/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"};
    for (const char* name : names)
        if (strcmp(path, name) == 0) return true;
    return false;
}

// The container a network address's protocol carries; null when the path is no such address.
static const char* networkContainer(const char* path)
{
    for (const auto& scheme : networkSchemes)
        if (strncasecmp(path, scheme[0], strlen(scheme[0])) == 0) return scheme[1];
    return nullptr;
}

// A FIFO or a character device: written as it stands, never replaced by a file of that name
// (its reader would wait forever on the FIFO the player had moved aside).
static bool writtenInPlace(const char* path)
{
    struct stat info;
#ifdef _WIN32
    return stat(path, &info) == 0 && (info.st_mode & S_IFMT) == S_IFCHR;
#else
    return stat(path, &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode));
#endif
}

// A video that goes anywhere but a regular file by its name.
static bool namesStreamTarget(const char* path)
{
    return namesStandardOutput(path) || networkContainer(path) || endsWith(path, ".m3u8") || writtenInPlace(path);
}

int outputKindForRender(const char* path, OutputKind* kind)
{
    if (namesStreamTarget(path)) {
        *kind = OUTPUT_VIDEO;
        return HOST_OK;
    }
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

// The container --format names, in FFmpeg's words; HOST_USAGE with one line for another name.
static int formatContainer(const char* format, const char** container)
{
    for (const auto& name : formatNames)
        if (strcmp(format, name[0]) == 0) {
            *container = name[1];
            return HOST_OK;
        }
    hostError("--format %s: give mkv, ts, nut, flv or mp4", format);
    return HOST_USAGE;
}

static bool containerKnownByName(const char* path)
{
    for (const char* container : videoContainers)
        if (endsWith(path, container)) return true;
    return false;
}

// Standard output kept for the video (a copy of it, as pipe:FD), and stdout itself pointed at
// stderr: every line the player prints (progress, the summary) then goes there, never into the
// video.
static int takeStandardOutput(OutputRequest* request)
{
#ifdef _WIN32
    (void)request;
    hostError("this build does not write a video to standard output; give -o FILE.mp4");
    return HOST_USAGE;
#else
    fflush(stdout);
    int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        hostError("cannot write to standard output: %s", strerror(errno));
        if (fd >= 0) close(fd);
        return HOST_NO_OUTPUT;
    }
    snprintf(request->url, sizeof request->url, "pipe:%d", fd);
    return HOST_OK;
#endif
}

int outputPlanVideo(OutputRequest* request)
{
    const char* path = request->path;
    request->container = nullptr;
    request->url[0] = 0;
    if (request->format) {
        int status = formatContainer(request->format, &request->container);
        if (status != HOST_OK) return status;
    }
    if (endsWith(path, ".m3u8")) {
        if (request->format) {
            hostError("an HLS playlist (.m3u8) holds MPEG-TS segments; drop --format %s", request->format);
            return HOST_USAGE;
        }
        request->target = ENCODE_HLS;
        request->container = "hls";
    } else if (const char* carried = networkContainer(path)) {
        request->target = ENCODE_NETWORK;
        if (!request->container) request->container = carried;
    } else if (namesStandardOutput(path)) {
        if (!request->container) {
            hostError("standard output needs --format mkv, ts, nut, flv or mp4: the container cannot be told from '%s'", path);
            return HOST_USAGE;
        }
        if (isatty(STDOUT_FILENO)) {
            hostError("standard output is a terminal; pipe the video into a program (| ffplay -) or give -o FILE");
            return HOST_USAGE;
        }
        request->target = ENCODE_DIRECT;
        return takeStandardOutput(request);
    } else if (writtenInPlace(path)) {
        if (!request->container && !containerKnownByName(path)) {
            hostError("cannot tell a video format for '%s'; give --format mkv, ts, nut, flv or mp4", path);
            return HOST_USAGE;
        }
        request->target = ENCODE_DIRECT;
    } else {
        request->target = ENCODE_FILE;
    }
    return HOST_OK;
}

bool outputSourceIsLive(const char* song)
{
    if (!song) return false;
    if (strcmp(song, "-") == 0) return true;
    struct stat info;
    return stat(song, &info) == 0 && (info.st_mode & S_IFMT) != S_IFREG && (info.st_mode & S_IFMT) != S_IFDIR;
}

int outputLiveRate(const VideoLayout* layout)
{
    // The live upload guides' H.264 rates (kb/s), at 60 and at 30 frames a second, by the
    // frame's lines at 16:9 (its pixels decide for other shapes).
    struct Guide { int lines; int at60; int at30; } guides[] = {
        {480, 2500, 2000}, {720, 4500, 3000}, {1080, 6000, 4500}, {1440, 12000, 9000}, {2160, 25000, 18000}};
    long pixels = long(layout->width) * layout->height;
    for (const Guide& guide : guides)
        if (pixels <= long(guide.lines) * guide.lines * 16 / 9) return layout->fps == 30 ? guide.at30 : guide.at60;
    // Past 4K, by pixel count from 4K's.
    const Guide& last = guides[sizeof guides / sizeof guides[0] - 1];
    double scale = double(pixels) / (3840.0 * 2160.0);
    return int((layout->fps == 30 ? last.at30 : last.at60) * scale);
}

int outputCheckVideoLayout(const VideoLayout* layout)
{
    if (!layout->overlay) return HOST_OK;
    std::string problem;
    if (!nameTemplateCheck(layout->overlay, &problem)) {
        hostError("--overlay '%s' %s", layout->overlay, problem.c_str());
        return HOST_USAGE;
    }
    FILE* font = fopen(layout->overlayFont, "rb");
    if (!font) {
        hostError("cannot read the overlay's font '%s': %s (the default comes with Debian's fonts-dejavu-core; or give "
                  "--overlay-font FILE)", layout->overlayFont, strerror(errno));
        return HOST_USAGE;
    }
    fclose(font);
    char reason[200];
    if (!overlayFontLoads(layout->overlayFont, reason, sizeof reason)) {
        hostError("--overlay-font '%s': %s; give a .ttf or .otf file", layout->overlayFont, reason);
        return HOST_USAGE;
    }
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

// Where an output's files lie: its folder, and the file name, or for an image sequence the
// name's parts before and after the frame number.
struct OutputNaming {
    std::string folder;
    std::string base;          // the file name, or the sequence's pattern without its folder
    bool sequence;
    std::string stem, tail;    // a sequence's name around its number
};

static OutputNaming outputNaming(const char* path, bool sequence)
{
    OutputNaming naming{};
    std::string full(path);
#ifdef _WIN32
    size_t slash = full.find_last_of("/\\");
#else
    size_t slash = full.rfind('/');
#endif
    naming.folder = slash == std::string::npos ? "." : full.substr(0, slash == 0 ? 1 : slash);
    naming.base = slash == std::string::npos ? full : full.substr(slash + 1);
    naming.sequence = sequence;
    naming.stem = naming.base;
    if (sequence) {
        size_t percent = naming.base.find('%');
        size_t conversion = naming.base.find('d', percent);
        naming.stem = naming.base.substr(0, percent);
        naming.tail = naming.base.substr(conversion + 1);
    }
    return naming;
}

static std::string inFolder(const OutputNaming* naming, const std::string& entry)
{
    return naming->folder + "/" + entry;
}

// The frame `entry` is of the sequence, or -1 when it is no frame of it.
static int64_t sequenceFrameOf(const OutputNaming* naming, const char* entry)
{
    size_t length = strlen(entry), stem = naming->stem.size(), tail = naming->tail.size();
    if (length <= stem + tail || naming->stem.compare(0, stem, entry, stem) != 0 ||
        naming->tail.compare(0, tail, entry + length - tail, tail) != 0)
        return -1;
    std::string digits(entry + stem, length - stem - tail);
    if (digits.size() > 18 || strspn(digits.c_str(), "0123456789") != digits.size()) return -1;
    int64_t frame = strtoll(digits.c_str(), nullptr, 10);
    char name[4200];
    pngPatternName(naming->base.c_str(), frame, name, sizeof name);
    return strcmp(name, entry) == 0 ? frame : -1;
}

// A run's claim on its output is "<name>.part<pid>", locked for as long as the run lives: a
// video's temporary itself, a snapshot's, and for an image sequence a file of its own named
// by the sequence's name without its number (each frame has its temporary beside it,
// "<frame>.part<pid>"). A temporary is removed only when no process holds its run's claim:
// a lock, unlike a process id, is seen by every process that shares the folder, in any pid
// namespace, and is let go by the kernel however its holder ends.
static std::string claimName(const OutputNaming* naming, long pid)
{
    return (naming->sequence ? naming->stem + naming->tail : naming->base) + ".part" + std::to_string(pid);
}

#ifndef _WIN32
// The process id of the run whose temporary `entry` is, or 0 when it is none of this output's.
static long temporaryOwner(const OutputNaming* naming, const char* entry)
{
    const char* part = strstr(entry, ".part");
    if (!part) return 0;
    while (const char* later = strstr(part + 1, ".part")) part = later;
    const char* digits = part + 5;
    if (!*digits || strspn(digits, "0123456789") != strlen(digits)) return 0;
    std::string name(entry, size_t(part - entry));
    bool ours = naming->sequence ? name == naming->stem + naming->tail || sequenceFrameOf(naming, name.c_str()) >= 0
                                 : name == naming->base;
    return ours ? strtol(digits, nullptr, 10) : 0;
}

static bool claimHeld(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
}

static bool sameFile(int fd, const std::string& path)
{
    struct stat byName, byFd;
    return stat(path.c_str(), &byName) == 0 && fstat(fd, &byFd) == 0 && byName.st_dev == byFd.st_dev &&
           byName.st_ino == byFd.st_ino;
}
#endif

static int refuseBusy(const char* path, long pid)
{
    hostError("cannot write '%s': another render (process %ld) is writing it; wait for it to end or give another name",
              path, pid);
    return HOST_NO_OUTPUT;
}

// Makes and locks this run's claim, which also proves the folder can be written.
static int claimOutput(OutputSink* sink, const OutputNaming* naming)
{
    std::string claim = inFolder(naming, claimName(naming, long(getpid())));
    for (int attempt = 0; attempt < 3; attempt++) {
        int fd = open(claim.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
#ifndef _WIN32
        // The same name as ours: a run in another pid namespace, or one long gone.
        if (fd < 0 && errno == EEXIST) {
            if (claimHeld(claim)) return refuseBusy(sink->path, long(getpid()));
            unlink(claim.c_str());
            continue;
        }
#endif
        if (fd < 0) {
            hostError("cannot write '%s': %s", sink->path, strerror(errno));
            return HOST_NO_OUTPUT;
        }
#ifdef _WIN32
        close(fd);
        unlink(claim.c_str());   // no lock to hold: the folder is known to be writable
        return HOST_OK;
#else
        // Locked as made, and still the file of that name: another run's start cannot have taken
        // it for a leftover between the two.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && sameFile(fd, claim)) {
            sink->claimFd = fd;
            snprintf(sink->claim, sizeof sink->claim, "%s", claim.c_str());
            return HOST_OK;
        }
        close(fd);
#endif
    }
    return refuseBusy(sink->path, long(getpid()));
}

// The temporaries of this output's naming that other runs left: refused while their run still
// holds its claim (it is writing this output now), removed when it is gone.
static int clearOtherTemporaries(const OutputSink* sink, const OutputNaming* naming)
{
#ifdef _WIN32
    return HOST_OK;   // no lock to ask: leftovers are the user's to remove
#else
    DIR* dir = opendir(naming->folder.c_str());
    if (!dir) return HOST_OK;
    int status = HOST_OK;
    while (dirent* entry = readdir(dir)) {
        long owner = temporaryOwner(naming, entry->d_name);
        if (owner <= 0 || owner == long(getpid())) continue;
        if (claimHeld(inFolder(naming, claimName(naming, owner)))) {
            status = refuseBusy(sink->path, owner);
            break;
        }
        unlink(inFolder(naming, entry->d_name).c_str());
    }
    closedir(dir);
    return status;
#endif
}

static void releaseClaim(OutputSink* sink)
{
#ifndef _WIN32
    if (sink->claimFd < 0) return;
    // A finished video or snapshot was renamed into place: its name is no longer the claim's.
    if (sameFile(sink->claimFd, sink->claim)) unlink(sink->claim);
    close(sink->claimFd);
    sink->claimFd = -1;
#endif
}

// The frames of an earlier sequence of this name, other than those this run kept: removed when
// the run replaces the sequence, so no frame of the old one passes for part of the new.
static void removeEarlierFrames(const OutputSink* sink)
{
    OutputNaming naming = outputNaming(sink->path, true);
    DIR* dir = opendir(naming.folder.c_str());
    if (!dir) return;
    int64_t keptEnd = sink->firstWritten + sink->framesWritten;
    while (dirent* entry = readdir(dir)) {
        int64_t frame = sequenceFrameOf(&naming, entry->d_name);
        if (frame >= 0 && (frame < sink->firstWritten || frame >= keptEnd)) unlink(inFolder(&naming, entry->d_name).c_str());
    }
    closedir(dir);
}

static bool sequenceExists(const char* path, std::string* first)
{
    OutputNaming naming = outputNaming(path, true);
    DIR* dir = opendir(naming.folder.c_str());
    if (!dir) return false;
    bool found = false;
    while (dirent* entry = readdir(dir)) {
        if (sequenceFrameOf(&naming, entry->d_name) < 0) continue;
        *first = inFolder(&naming, entry->d_name);
        found = true;
        break;
    }
    closedir(dir);
    return found;
}

bool outputExists(const char* path, OutputKind kind, std::string* example)
{
    if (kind == OUTPUT_IMAGE_SEQUENCE) return sequenceExists(path, example);
    struct stat info;
#ifdef _WIN32
    bool exists = stat(path, &info) == 0;
#else
    bool exists = lstat(path, &info) == 0;   // a dangling link is a name taken too
#endif
    if (exists) *example = path;
    return exists;
}

int outputCheckFree(const char* path, OutputKind kind, bool overwrite)
{
    std::string example;
    // Standard output, a FIFO, a device and an address are written, never replaced.
    if (kind == OUTPUT_VIDEO && !endsWith(path, ".m3u8") && namesStreamTarget(path)) return HOST_OK;
    if (overwrite || !outputExists(path, kind, &example)) return HOST_OK;
    if (kind == OUTPUT_IMAGE_SEQUENCE)
        hostError("frames of '%s' exist (such as %s); give --overwrite (or -y) to replace that sequence", path, example.c_str());
    else
        hostError("'%s' exists; give --overwrite (or -y) to replace it", path);
    return HOST_USAGE;
}

// The video's text over its picture, from the song's tags: null for none (also when the tags
// give it nothing to say, which a warning tells).
static const char* overlayText(const VideoLayout* layout, const SongTags* tags, char* text, int size)
{
    if (!layout->overlay) return nullptr;
    TemplateSong song{tags, 1, 1};   // a batch has filled in its {n} already
    snprintf(text, size_t(size), "%s", nameTemplateFill(layout->overlay, &song, nullptr).c_str());   // checked before the run
    for (const char* p = text; *p; p++)
        if (*p != ' ' && *p != '-' && *p != '\t') return text;
    hostWarning("--overlay '%s' is empty for this song (it has no such tags); the video shows no text", layout->overlay);
    return nullptr;
}

// Where the encoder writes, and for a live audience how: a network target always; standard
// output, a FIFO, a device or HLS when the sound itself is live (its viewers are watching as it
// plays). A regular file keeps the file's settings whatever its source.
static void setVideoTarget(EncodeSettings* settings, const OutputRequest* request, const VideoLayout* layout)
{
    settings->target = request->target;
    settings->url = request->url[0] ? request->url : nullptr;
    settings->format = request->container;
    LiveSettings* live = &settings->live;
    live->on = request->target == ENCODE_NETWORK || (request->liveSource && request->target != ENCODE_FILE);
    live->keyframeSeconds = request->keyframeSeconds > 0 ? request->keyframeSeconds : 2;
    live->kbps = outputLiveRate(layout);
    live->rolling = request->target == ENCODE_HLS && request->liveSource;
    live->reconnectLimit = request->reconnectLimit;
    if (live->on) settings->maxRateKbps = 0;   // the live rate is its own cap
}

static int createVideo(OutputSink* sink, const OutputRequest* request, const Run* run)
{
    // The largest span a frame has: the rate over 60, rounded up.
    int span = (run->rate + FRAME_RATE - 1) / FRAME_RATE;
    sink->sound = new (std::nothrow) float[size_t(span) * run->channelCount];
    if (!sink->sound) {
        hostError("out of memory for the output");
        return HOST_NO_MEMORY;
    }
    VideoLayout board = videoLayoutDefault();
    const VideoLayout* layout = request->video ? request->video : &board;
    sink->frameStep = FRAME_RATE / layout->fps;
    char text[2048];
    EncodeSettings settings{};
    settings.path = request->path;
    settings.channelCount = run->channelCount;
    settings.rate = run->rate;
    settings.preset = request->preset;
    settings.crf = request->crf >= 0 ? request->crf : videoDefaultCrf(layout);
    settings.maxRateKbps = request->crf >= 0 ? 0 : videoDefaultMaxRate(layout);
    settings.threads = request->threads;
    settings.layout = layout;
    // A video takes the first of every frameStep frames.
    settings.expectedPictures = request->expectedFrames >= 0 ? (request->expectedFrames + sink->frameStep - 1) / sink->frameStep : -1;
    settings.overlayText = overlayText(layout, &run->source.tags, text, sizeof text);
    // The text fitted to the frame, in a font that has its characters: the layout the encoder
    // keeps carries that font and size.
    VideoLayout fitted = *layout;
    if (settings.overlayText) {
        overlayTextFit(layout, settings.overlayText, &sink->overlay);
        settings.overlayText = sink->overlay.text;
        fitted.overlayFont = sink->overlay.font;
        fitted.overlayFontSize = sink->overlay.size;
        settings.layout = &fitted;
    }
    settings.tags = run->config.fed ? nullptr : &run->source.tags;
    settings.chapters = request->chapters;
    setVideoTarget(&settings, request, layout);
    sink->paced = request->target == ENCODE_NETWORK && !request->liveSource;
    return videoEncodeCreate(&sink->encoder, &settings);
}

// An HLS playlist's folder, made when it is not there yet (one level: a web server's folder
// for the stream).
static int makeHlsFolder(const char* path, const OutputNaming* naming)
{
    struct stat info;
    if (stat(naming->folder.c_str(), &info) == 0) return HOST_OK;
#ifdef _WIN32
    int made = mkdir(naming->folder.c_str());
#else
    int made = mkdir(naming->folder.c_str(), 0755);
#endif
    if (made == 0 || errno == EEXIST) return HOST_OK;
    hostError("cannot write '%s': cannot make its folder: %s", path, strerror(errno));
    return HOST_NO_OUTPUT;
}

// A song from a file sent to a network target goes out at the pace it is heard, as a
// broadcast does (FFmpeg's -re): frame n's sound is handed no earlier than n/60 s after the
// first's. A live source is paced by its own sound arriving; a file or a pipe takes the frames
// as fast as they come.
static void paceToWallClock(OutputSink* sink, int64_t frame)
{
    if (!sink->paced) return;
    double now = hostSeconds();
    if (sink->pacedFrom == 0) {
        sink->pacedFrom = now;
        sink->pacedFirst = frame;
        return;
    }
    double due = sink->pacedFrom + double(frame - sink->pacedFirst) / FRAME_RATE;
    if (due > now) std::this_thread::sleep_for(std::chrono::duration<double>(due - now));
}

int outputSinkCreate(OutputSink** out, const OutputRequest* request, const Run* run)
{
    *out = nullptr;
    OutputSink* sink = faultPoint("alloc.output") ? nullptr : new (std::nothrow) OutputSink{};
    if (!sink) {
        hostError("out of memory for the output");
        return HOST_NO_MEMORY;
    }
    sink->kind = request->kind;
    sink->path = request->path;
    sink->snapshotFrame = request->snapshotFrame;
    sink->firstWritten = -1;
    sink->frameStep = 1;
    sink->pngLevel = request->pngLevel;
    sink->overwrite = request->overwrite;
    sink->claimFd = -1;
    bool sequence = request->kind == OUTPUT_IMAGE_SEQUENCE;
    OutputNaming naming = outputNaming(request->path, sequence);
    int status = HOST_OK;
    bool claimed = request->kind != OUTPUT_VIDEO || request->target == ENCODE_FILE || request->target == ENCODE_HLS;
    if (request->kind == OUTPUT_VIDEO && request->target == ENCODE_HLS) status = makeHlsFolder(request->path, &naming);
    // Only a file's name is claimed, and its leftovers cleared: standard output, a FIFO, a
    // device or an address has no temporary beside it.
    if (status == HOST_OK && claimed) status = claimOutput(sink, &naming);
    if (status == HOST_OK && claimed) status = clearOtherTemporaries(sink, &naming);
    if (status == HOST_OK && request->kind == OUTPUT_VIDEO) status = createVideo(sink, request, run);
    // A second Ctrl-C ends the render at once, its temporary (the claim) removed.
    if (status == HOST_OK && request->kind != OUTPUT_IMAGE_SEQUENCE) hostAbandonOnSecondSignal(sink->claim);
    if (status == HOST_OK && sequence) status = pngSequenceCreate(&sink->sequence, request->path, request->pngLevel, 0);
    if (status != HOST_OK) {
        outputSinkDestroy(sink);   // the claim let go, its file removed
        return status;
    }
    *out = sink;
    return HOST_OK;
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

int outputSinkSound(OutputSink* sink, const Run* run, const RunFrame* frame)
{
    if (sink->kind != OUTPUT_VIDEO) return HOST_OK;
    paceToWallClock(sink, frame->index);
    int copied = sampleHistoryInterleaved(&run->history, frame->soundFirst, frame->soundCount, sink->sound);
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
    sink->framesWritten = pngSequenceWritten(sink->sequence);
    const char* failure = pngSequenceFailure(sink->sequence);
    if (failure && !sink->failureTold) {
        sink->failureTold = true;
        if (sink->framesWritten > 0) {
            char first[4200], last[4200];
            pngPatternName(sink->path, sink->firstWritten, first, sizeof first);
            pngPatternName(sink->path, sink->firstWritten + sink->framesWritten - 1, last, sizeof last);
            hostError("%s; the %lld frames before it are kept, from frame %lld (%s to %s)", failure, (long long)sink->framesWritten,
                      (long long)sink->firstWritten, first, last);
        } else {
            hostError("%s; no frame written", failure);
        }
    }
    return status;
}

int outputSinkFinish(OutputSink* sink)
{
    if (sink->sequence) return outputSinkSettle(sink);
    int status = sink->encoder ? videoEncodeFinish(sink->encoder) : HOST_OK;
    if (sink->encoder) hostAbandonOnSecondSignal(nullptr);   // renamed: nothing left to abandon
    return status;
}

std::string outputPartialName(const char* path)
{
    const char* extension = extensionOf(path);
    std::string name(path);
    if (!extension) return name + ".partial";
    size_t stem = size_t(extension - path);
    return name.substr(0, stem) + ".partial" + name.substr(stem);
}

int outputSinkFinishPartial(OutputSink* sink)
{
    if (!sink->encoder) return outputSinkFinish(sink);
    std::string partial = outputPartialName(sink->path);
    int status = videoEncodeFinishAs(sink->encoder, partial.c_str());
    hostAbandonOnSecondSignal(nullptr);
    return status;
}

void outputSinkRemovePartial(const OutputSink* sink)
{
    if (sink->kind != OUTPUT_VIDEO) return;
    std::string partial = outputPartialName(sink->path);
    struct stat info;
    if (stat(partial.c_str(), &info) == 0 && S_ISREG(info.st_mode)) unlink(partial.c_str());
}

void outputSinkDestroy(OutputSink* sink)
{
    if (!sink) return;
    if (sink->kind != OUTPUT_IMAGE_SEQUENCE) hostAbandonOnSecondSignal(nullptr);
    videoEncodeDestroy(sink->encoder);
    if (sink->sequence) {
        outputSinkSettle(sink);
        if (sink->overwrite && sink->framesWritten > 0) removeEarlierFrames(sink);
    }
    pngSequenceDestroy(sink->sequence);
    releaseClaim(sink);
    delete[] sink->sound;
    delete sink;
}
