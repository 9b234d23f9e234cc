// Where an offline run's frames go: a video (picture and sound), a PNG image sequence, or one
// snapshot. The output's name is checked before anything is opened or written, so a name the
// player cannot write, or the song itself, is refused while nothing has been touched.
#pragma once

#include <cstdint>
#include <string>

#include "platform.h"
#include "run.h"
#include "song_chapters.h"
#include "video_encode.h"
#include "video_layout.h"

enum OutputKind { OUTPUT_VIDEO, OUTPUT_IMAGE_SEQUENCE, OUTPUT_SNAPSHOT };

struct VideoEncoder;
struct PngSequence;

struct OutputSink {
    OutputKind kind;
    const char* path;          // the file, or the sequence's %d pattern
    int64_t snapshotFrame;     // the one frame a snapshot writes
    VideoEncoder* encoder;     // a video's encoder
    float* sound;              // one frame's span of interleaved sound, for the encoder
    int frameStep;             // a video takes every frameStep-th picture (2 at 30 a second)
    int64_t framesSeen;        // pictures given to a video
    PngSequence* sequence;     // an image sequence's writers
    int pngLevel;
    int64_t framesWritten;     // pictures in the output (an image sequence's: after a settle)
    int64_t firstWritten;      // a sequence's first frame written, -1 before
    bool overwrite;            // an earlier output of this name is replaced
    bool failureTold;          // a sequence's failure has had its line
    int claimFd;               // the locked claim on the output (output_sink.cpp), -1 when none
    char claim[4200];
    OverlayFit overlay;        // a video's text as it is drawn, and its font
    bool paced;                // a song from a file to a network target: sent at the pace it is heard
    double pacedFrom;          // when the first frame was handed (0 before)
    int64_t pacedFirst;        // that frame
};

struct OutputRequest {
    OutputKind kind;
    const char* path;
    int64_t snapshotFrame;
    const char* preset;        // the video's x264 preset, quality (< 0: the size's) and threads
    int crf;
    int threads;
    const VideoLayout* video;  // the video's frame; null: the board's own
    int pngLevel;              // PNG files' zlib level
    int64_t expectedFrames;    // frames the run is expected to write; < 0: not known
    bool overwrite;            // --overwrite: an earlier output of this name may be replaced
    const SongChapters* chapters;   // a joined video's songs; null: none
    // A video's target (outputPlanVideo): where its bytes go and in which container.
    EncodeTarget target;
    const char* format;        // --format's container (mkv, ts, nut, flv, mp4); null: by the name
    const char* container;     // FFmpeg's name of the container; null: by the name
    char url[32];              // standard output's copy, as pipe:FD; empty for other targets
    bool liveSource;           // the sound arrives as it plays (a capture, a FIFO, standard input)
    double keyframeSeconds;    // --keyframe-seconds: a live stream's keyframe spacing; 0: 2 s
    double reconnectLimit;     // --reconnect-limit: the longest wait between reconnections; 0: none
};

// What a video's name ends in (".mp4"), which the shells' completion offers as outputs too.
extern const char* const videoContainers[];
extern const int videoContainerCount;

// The kind of output `path` names for a render (video or image sequence), or HOST_USAGE with
// one line saying which names work.
int outputKindForRender(const char* path, OutputKind* kind);
// A video's target from its name and --format: a regular file; standard output ("-",
// "pipe:1", /dev/stdout), a FIFO or a character device, written directly; rtmp:// (FLV), srt://
// and udp:// (MPEG-TS); an HLS playlist (.m3u8). Standard output is taken for the video here,
// before anything is written: from now on what the player prints goes to stderr. HOST_USAGE
// with one line when the container cannot be told or does not suit the target.
int outputPlanVideo(OutputRequest* request);
// True when the song's sound arrives as it plays: standard input, a FIFO, a device or a socket.
bool outputSourceIsLive(const char* song);
// The video's rate on a live target, in kb/s: the live upload guides' for the size and frame
// rate (docs/player.md has the table).
int outputLiveRate(const VideoLayout* layout);

// HOST_USAGE when the video's frame asks for what cannot be had: a template that does not
// expand, a font file that cannot be read.
int outputCheckVideoLayout(const VideoLayout* layout);
// A snapshot's name: one PNG.
int outputCheckSnapshotName(const char* path);
// HOST_USAGE when `path` (or a sequence's first frame) is the song itself, however spelled.
int outputCheckNotSong(const char* path, const char* song, int64_t firstFrame);

// True when the output exists: the file (a link, even dangling), or for an image sequence any
// frame of its name; `example` names what was found.
bool outputExists(const char* path, OutputKind kind, std::string* example);
// HOST_USAGE (one line naming --overwrite) when the output exists (for an image sequence: any
// frame of its name) and `overwrite` is not given: nothing of the user's is replaced unasked.
int outputCheckFree(const char* path, OutputKind kind, bool overwrite);

// Claims the output for this run (a locked temporary beside it, which also proves the folder
// can be written); refuses it while another render is writing it, and removes the temporaries
// of this output's naming that runs now gone left behind (killed before they could clean up).
// Opens the video's encoder for `run`'s sound. HOST_NO_OUTPUT when it cannot be written. *sink
// is set only on success; a failure leaves nothing behind.
int outputSinkCreate(OutputSink** sink, const OutputRequest* request, const Run* run);
// Writes the frame's picture (and, to a video, its span of sound from the run's history). An
// image sequence's failure may be told at a later write or at the settle.
int outputSinkWrite(OutputSink* sink, const Run* run, const RunFrame* frame);
// The two halves of a write, for pictures that come from the board's presenter: frame
// `index`'s picture, given in frame order on any one thread at a time; and a video's span of
// sound for the frame, in frame order on the run's thread.
int outputSinkPicture(OutputSink* sink, int64_t index, const uint16_t* picture);
int outputSinkSound(OutputSink* sink, const Run* run, const RunFrame* frame);
// Waits until every picture handed over is in the output (an image sequence's writer threads),
// so framesWritten counts files on disk; its failure. Does nothing for the other kinds.
int outputSinkSettle(OutputSink* sink);
// Completes the output: the video's encoders flushed and the file renamed into place.
int outputSinkFinish(OutputSink* sink);
// A video's name for what an interrupted render keeps: NAME.partial.EXT beside NAME.EXT.
std::string outputPartialName(const char* path);
// Completes an interrupted video as outputPartialName's file, which then holds every frame
// handed to it with its sound (an earlier partial file replaced).
int outputSinkFinishPartial(OutputSink* sink);
// After a video completed under its own name: the partial file an earlier interrupted render
// of it kept is removed, since this one replaces it.
void outputSinkRemovePartial(const OutputSink* sink);
// Frees everything; an unfinished video or snapshot leaves no file behind, and a replaced image
// sequence keeps no frame of the earlier one. Safe on null.
void outputSinkDestroy(OutputSink* sink);
