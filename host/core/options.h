// The command line: commands, options, and the help text that teaches them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "audio_source.h"
#include "video_layout.h"

enum Command {
    COMMAND_NONE, COMMAND_RENDER, COMMAND_SNAPSHOT, COMMAND_PLAY, COMMAND_HELP, COMMAND_VERSION, COMMAND_ABOUT,
    COMMAND_CONFIG,     // vorthane config [COMMAND]: the settings in force and where each came from
};

struct OptionRow;

// One option as it was taken, and from where: what `vorthane config` prints.
struct OptionSetting {
    const OptionRow* row;
    Command command;            // the command whose section set it; COMMAND_NONE: [common]
    std::string value;          // as written ("true" for a switch)
    std::string origin;         // "FILE:LINE" or "the command line"
};

struct Options {
    Command command;
    Command helpFor;            // --help after a command, or "help COMMAND"; config's COMMAND
    const char* song;           // null: the demo track; the first of `songs`
    std::vector<const char*> songs;     // every song, folder and playlist named, in order
    std::vector<const char*> passOn;    // the options a batch gives each song's render
    int jobs;                   // a batch's songs rendered at once; 0: chosen for the machine
    int shardIndex, shardCount; // --shard K/N: a batch renders the K-th (from 0) of N shares of its songs; N 0: all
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
    bool wantsHelp, wantsVersion;
    const char* configPath;     // --config FILE; null: the user's own (optionsConfigPath)
    bool noConfig;              // --no-config
    bool fromConfig;            // while the config file's settings are being taken
    std::vector<OptionSetting> settings;     // every option taken, the config file's first
    std::shared_ptr<std::deque<std::string>> texts;   // the config file's values, which fields point into
    const char* spherePicture;  // --sphere IMAGE|cover: the sphere's texture made from it; null: the module's own
    const char* skyPicture;     // --sky IMAGE|cover: the sky's likewise
    double untilSilence;        // render: ends after this long of silence (or of nothing arriving); < 0 never
    bool join;                  // render: every song given, in order, as one output
    bool loop;                  // with join: the list again and again until stopped (live targets only)
    // Where a rendered video goes besides a file (output_sink.h: outputPlanVideo).
    const char* format;         // --format mkv|ts|nut|flv|mp4: the container, for a name that does not say
    double keyframeSeconds;     // --keyframe-seconds: a live stream's keyframe spacing; 0: 2 s
    double reconnectLimit;      // --reconnect-limit: the longest wait between reconnections (30 s); 0: none
};

// "vorthane 0.1.0": the project's version, given by the build (CMake's project version).
extern const char vorthaneVersionText[];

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

// The help of `topic` (COMMAND_NONE: the program's short page), from the options' table and
// the platform's words around it, at most 80 columns wide.
void optionsHelp(Command topic, FILE* out);
// vorthane config: the settings in force for `options->helpFor` (every command's when none),
// each with where it came from.
void optionsPrintConfig(const Options* options, FILE* out);

// A command's page of help: its words before the options, each section's words before that
// section's options (null: none; the section's options are listed all the same), and after.
struct CommandHelp {
    const char* before;
    const char* sections[4];    // OptionSection: the command's own, a video's, a batch's, every command's
    const char* after;
};

// The help texts, which each platform's build writes for what it does (helpTexts, platform.h).
struct HelpTexts {
    unsigned parts;             // BuildParts (option_table.h): what this build does
    const char* partsMissing;   // why an option of a part it lacks is refused ("the Windows build ...")
    const char* general;        // the short page: what the program is, its commands
    const char* generalAfter;   // after its few options: where the rest is told
    CommandHelp render, snapshot, play, config;
};
