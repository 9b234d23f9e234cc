// The command line: commands, options, and the help text that teaches them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "audio_source.h"
#include "video_layout.h"

enum Command { COMMAND_NONE, COMMAND_RENDER, COMMAND_SNAPSHOT, COMMAND_PLAY, COMMAND_HELP, COMMAND_VERSION, COMMAND_ABOUT };

struct Options {
    Command command;
    Command helpFor;            // --help after a command, or "help COMMAND"
    const char* song;           // null: the demo track; the first of `songs`
    std::vector<const char*> songs;     // every song, folder and playlist named, in order
    std::vector<const char*> passOn;    // the options a batch gives each song's render
    int jobs;                   // a batch's songs rendered at once; 0: chosen for the machine
    bool overwrite;             // --overwrite, -y: an output that exists is replaced (a batch: instead of
                                // skipped; a single render or snapshot: instead of refused)
    const char* output;
    const char* modulePath;     // null: beside the program
    double start;               // seconds
    double duration;            // seconds; < 0 for the rest of the song
    int64_t frames;             // < 0 for no limit
    double at;                  // snapshot time in seconds; < 0 unset
    const char* script;
    const char* preset;
    int crf;                    // < 0: the size's default
    int threads;
    VideoLayout video;          // --size, --scale, --fill, --fps, --overlay...
    const char* videoOption;    // the first of those given, for the refusal when not a video
    int pngLevel;               // zlib level of PNG output, 0 (none) to 9
    double offsetMillis;        // live: sound against picture
    bool capture;
    const char* captureDevice;  // null: what the default output plays; "mic": the default input
    bool listDevices;
    bool fullscreen;
    bool quiet;
    bool stats;
    double silenceSeconds;      // capture: warn after this long of zeros
    bool raw;                   // the song is raw PCM in `rawFormat` (--raw RATE:BITS:CHANNELS)
    RawPcmFormat rawFormat;
    // Where a rendered video goes besides a file (output_sink.h: outputPlanVideo).
    const char* format;         // --format mkv|ts|nut|flv|mp4: the container, for a name that does not say
    double keyframeSeconds;     // --keyframe-seconds: a live stream's keyframe spacing; 0: 2 s
    double reconnectLimit;      // --reconnect-limit: the longest wait between reconnections (30 s); 0: none
};

#define VORTHANE_VERSION_TEXT "vorthane 0.1.0"

// HOST_OK or HOST_USAGE (with one line on stderr).
int optionsParse(Options* options, int argc, char** argv);

// The frames the options ask a run to draw up to: a snapshot's one frame at --at; otherwise from
// --start's nearest frame, for --duration's nearest count of frames or --frames, whichever is
// fewer (play has neither --start nor --frames). The frames before `first` are drawn too, as
// the module's state needs them, and only `first` on are written.
struct FrameRange {
    int64_t first;
    int64_t count;          // < 0: to the song's end
    int64_t end;            // first + count, the frame not drawn; < 0: the song's end
};
FrameRange optionsFrameRange(const Options* options);

void optionsHelp(Command topic, FILE* out);
// The help texts, which each platform's build writes for what it does (helpTexts, platform.h).
struct HelpTexts {
    const char* general;
    const char* render;
    const char* snapshot;
    const char* play;
};
