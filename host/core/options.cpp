// Command-line parsing and the per-command help, with the exit codes every command shares.
#include "options.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "host_status.h"
#include "platform.h"
#include "rates.h"
#include "run.h"

FrameRange optionsFrameRange(const Options* options)
{
    FrameRange range{};
    if (options->command == COMMAND_SNAPSHOT) {
        range.first = runFrameAt(options->at);
        range.count = 1;
    } else {
        range.first = llround(options->start * FRAME_RATE);
        range.count = options->duration >= 0 ? llround(options->duration * FRAME_RATE) : -1;
        if (options->frames >= 0 && (range.count < 0 || options->frames < range.count)) range.count = options->frames;
    }
    range.end = range.count >= 0 ? range.first + range.count : -1;
    return range;
}

void optionsHelp(Command topic, FILE* out)
{
    const char* text = topic == COMMAND_RENDER     ? helpTexts.render
                       : topic == COMMAND_SNAPSHOT ? helpTexts.snapshot
                       : topic == COMMAND_PLAY     ? helpTexts.play
                                                   : helpTexts.general;
    fputs(text, out);
}

static Command commandNamed(const char* name)
{
    if (strcmp(name, "render") == 0) return COMMAND_RENDER;
    if (strcmp(name, "snapshot") == 0) return COMMAND_SNAPSHOT;
    if (strcmp(name, "play") == 0) return COMMAND_PLAY;
    if (strcmp(name, "help") == 0) return COMMAND_HELP;
    return COMMAND_NONE;
}

static bool parseNumber(const char* text, double* value, const char** rest)
{
    if (*text < '0' || *text > '9') return false;
    char* end = nullptr;
    *value = strtod(text, &end);
    *rest = end;
    return end != text;
}

// A time as seconds ("75", "75.5", "75s") or as a clock ("1:15", "0:01:15.500", [HH:]MM:SS[.ms]).
static bool parseSeconds(const char* text, double* value)
{
    double parts[3];
    int count = 0;
    const char* p = text;
    while (true) {
        const char* rest = nullptr;
        if (count == 3 || !parseNumber(p, &parts[count], &rest)) return false;
        count++;
        if (*rest != ':') {
            p = rest;
            break;
        }
        p = rest + 1;
    }
    if (count == 1 && *p == 's') p++;
    if (*p) return false;
    double seconds = parts[count - 1];
    if (count > 1) {
        // A clock's minutes and seconds stay below 60, and only its seconds have a fraction.
        for (int i = 0; i < count - 1; i++)
            if (parts[i] != floor(parts[i])) return false;
        if (seconds >= 60 || (count == 3 && parts[1] >= 60)) return false;
        seconds += count == 2 ? parts[0] * 60 : parts[0] * 3600 + parts[1] * 60;
    }
    *value = seconds;
    return seconds >= 0 && seconds < 1e7;
}

// x264's presets, fastest first: the only names --preset takes.
static const char* const videoPresets[] = {"ultrafast", "superfast", "veryfast", "faster", "fast",
                                           "medium", "slow", "slower", "veryslow", "placebo"};

static bool presetKnown(const char* name)
{
    for (const char* preset : videoPresets)
        if (strcmp(preset, name) == 0) return true;
    return false;
}

static bool parseInteger(const char* text, long long low, long long high, long long* value)
{
    char* end = nullptr;
    *value = strtoll(text, &end, 10);
    return end != text && *end == 0 && *value >= low && *value <= high;
}

// --raw RATE:BITS:CHANNELS, as MPD's FIFO output names its format (44100:16:2).
static bool parseRawFormat(const char* text, RawPcmFormat* format)
{
    char bits[8];
    int rate, channels, used = 0;
    if (sscanf(text, "%d:%7[^:]:%d%n", &rate, bits, &channels, &used) != 3 || text[used] != 0) return false;
    *format = RawPcmFormat{rate, 0, strcmp(bits, "f") == 0, channels};
    format->bits = format->isFloat ? 32 : atoi(bits);
    bool bitsKnown = format->isFloat || strcmp(bits, "8") == 0 || strcmp(bits, "16") == 0 || strcmp(bits, "24") == 0 ||
                     strcmp(bits, "32") == 0;
    return bitsKnown && rate >= 1000 && rate <= 768000 && channels >= 1 && channels <= 8;
}

static int usage(const char* format, const char* detail)
{
    char line[600];
    snprintf(line, sizeof line, format, detail);
    hostError("%s; see vorthane --help", line);
    return HOST_USAGE;
}

enum { OPTION_NOT_VIDEO = -1 };

// The options that shape a video's frame; OPTION_NOT_VIDEO when `arg` is none of them.
template <typename TakeValue>
static int parseVideoOption(Options* options, const char* arg, TakeValue* value)
{
    static const char* const names[] = {"--size", "--scale", "--fill", "--fps", "--overlay", "--overlay-place",
                                        "--overlay-size", "--overlay-time", "--overlay-font"};
    bool known = false;
    for (const char* name : names) known = known || strcmp(arg, name) == 0;
    if (!known) return OPTION_NOT_VIDEO;
    if (!options->videoOption) options->videoOption = arg;
    VideoLayout* video = &options->video;
    const char* text = nullptr;
    bool given = (*value)(&text);
    long long number;
    double seconds;
    if (strcmp(arg, "--size") == 0) {
        if (!given || !videoSizeParse(text, &video->width, &video->height))
            return usage("%s needs 480p (the default), 720p, 1080p, 1440p, 4k, vertical, square or WxH (even, 64 to 7680)", arg);
    } else if (strcmp(arg, "--scale") == 0) {
        if (!given || !videoScaleParse(text, &video->scale)) return usage("%s needs smooth (the default) or crisp", arg);
    } else if (strcmp(arg, "--fill") == 0) {
        if (!given || !videoFillParse(text, &video->fill, &video->fillColor))
            return usage("%s needs blur (the default), black, white, gray or a colour as #RRGGBB", arg);
    } else if (strcmp(arg, "--fps") == 0) {
        if (!given || (strcmp(text, "60") != 0 && strcmp(text, "30") != 0)) return usage("%s needs 60 (the default) or 30", arg);
        video->fps = atoi(text);
    } else if (strcmp(arg, "--overlay") == 0) {
        if (!given || !*text) return usage("%s needs a text such as \"{artist} - {title}\"", arg);
        video->overlay = text;
    } else if (strcmp(arg, "--overlay-place") == 0) {
        if (!given || !videoPlaceParse(text, &video->overlayPlace))
            return usage("%s needs top-left, top, top-right, bottom-left (the default), bottom or bottom-right", arg);
    } else if (strcmp(arg, "--overlay-size") == 0) {
        if (!given || !parseInteger(text, 6, 400, &number)) return usage("%s needs a font size in pixels, 6 to 400", arg);
        video->overlayFontSize = int(number);
    } else if (strcmp(arg, "--overlay-time") == 0) {
        if (given && strcmp(text, "all") == 0) video->overlaySeconds = -1;
        else if (given && parseSeconds(text, &seconds) && seconds > 0) video->overlaySeconds = seconds;
        else return usage("%s needs a time the text shows from the start (6 by default), or all", arg);
    } else {
        if (!given) return usage("%s needs a font file (.ttf or .otf)", arg);
        video->overlayFont = text;
    }
    return HOST_OK;
}

// The options of a video that goes to standard output, a network address or HLS:
// --format NAME, --keyframe-seconds SECONDS, --reconnect-limit SECONDS; OPTION_NOT_VIDEO when
// `arg` is none of them.
template <typename TakeValue>
static int parseStreamOption(Options* options, const char* arg, TakeValue* value)
{
    const char* text = nullptr;
    double seconds;
    if (strcmp(arg, "--format") == 0) {
        if (!(*value)(&options->format)) return usage("%s needs a container: mkv, ts, nut, flv or mp4", arg);
    } else if (strcmp(arg, "--keyframe-seconds") == 0) {
        if (!(*value)(&text) || !parseSeconds(text, &seconds) || seconds < 0.1 || seconds > 20)
            return usage("%s needs seconds between keyframes, 0.1 to 20 (2 by default)", arg);
        options->keyframeSeconds = seconds;
    } else if (strcmp(arg, "--reconnect-limit") == 0) {
        if (!(*value)(&text) || !parseSeconds(text, &seconds) || (seconds > 0 && seconds < 1) || seconds > 3600)
            return usage("%s needs the longest wait between reconnections in seconds, 1 to 3600 (30 by default), or 0 "
                         "to end the run when the connection is lost", arg);
        options->reconnectLimit = seconds;
    } else {
        return OPTION_NOT_VIDEO;
    }
    if (options->command != COMMAND_RENDER) return usage("%s is for a rendered video: vorthane render ... -o TARGET", arg);
    return HOST_OK;
}

int optionsParse(Options* options, int argc, char** argv)
{
    *options = Options{};
    options->duration = -1;
    options->frames = -1;
    options->at = -1;
    options->preset = "superfast";
    options->crf = -1;
    options->video = videoLayoutDefault();
    options->pngLevel = 1;
    options->threads = 0;
    options->silenceSeconds = 5;
    options->reconnectLimit = 30;
    bool wantsHelp = false;
    int i = 1;
    if (i < argc && argv[i][0] != '-') {
        options->command = commandNamed(argv[i]);
        if (options->command == COMMAND_NONE) return usage("unknown command '%s' (render, snapshot, play, help)", argv[i]);
        i++;
        if (options->command == COMMAND_HELP) {
            options->helpFor = i < argc ? commandNamed(argv[i]) : COMMAND_NONE;
            if (i < argc && (options->helpFor == COMMAND_NONE || options->helpFor == COMMAND_HELP))
                return usage("no help on '%s'; the commands are render, snapshot and play", argv[i]);
            return HOST_OK;
        }
    }
    bool optionsEnded = false;
    char name[64];
    for (; i < argc; i++) {
        // What a batch passes on to each song's render: every option but the batch's own.
        int first = i;
        bool passOn = true;
        const char* arg = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        // "--name=value" is "--name value"; the value then is only what follows the '='.
        const char* attached = nullptr;
        const char* equals = strncmp(arg, "--", 2) == 0 ? strchr(arg, '=') : nullptr;
        if (!optionsEnded && equals && size_t(equals - arg) < sizeof name) {
            snprintf(name, sizeof name, "%.*s", int(equals - arg), arg);
            attached = equals + 1;
            arg = name;
            next = attached;
        }
        auto value = [&](const char** out) {
            if (!next || (attached && !*attached)) return false;
            *out = next;
            if (!attached) i++;
            attached = nullptr;
            return true;
        };
        if (optionsEnded || strcmp(arg, "-") == 0 || arg[0] != '-') {
            if (!options->song) options->song = arg;
            options->songs.push_back(arg);
            continue;
        }
        if (strcmp(arg, "--") == 0) {
            optionsEnded = true;
            continue;
        }
        double seconds;
        long long number;
        const char* text = nullptr;
        if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            wantsHelp = true;
        } else if (strcmp(arg, "--version") == 0) {
            options->command = COMMAND_VERSION;
            return HOST_OK;
        } else if (strcmp(arg, "--about") == 0) {
            options->command = COMMAND_ABOUT;
        } else if (strcmp(arg, "-o") == 0 || strcmp(arg, "--output") == 0) {
            if (!value(&options->output)) return usage("%s needs a file name", arg);
            passOn = false;
        } else if (strcmp(arg, "--jobs") == 0) {
            if (!value(&text) || !parseInteger(text, 1, 64, &number)) return usage("%s needs a number of songs at once, 1 to 64", arg);
            options->jobs = int(number);
            passOn = false;
        } else if (strcmp(arg, "--overwrite") == 0 || strcmp(arg, "-y") == 0) {
            options->overwrite = true;
            passOn = false;
        } else if (strcmp(arg, "--module") == 0) {
            if (!value(&options->modulePath)) return usage("%s needs the module's path", arg);
        } else if (strcmp(arg, "--script") == 0) {
            if (!value(&options->script)) return usage("%s needs a script such as \"120:key 0x20\"", arg);
        } else if (strcmp(arg, "--start") == 0 || strcmp(arg, "--duration") == 0 || strcmp(arg, "--at") == 0) {
            if (!value(&text) || !parseSeconds(text, &seconds))
                return usage("%s needs a time: seconds (90, 90.5) or [HH:]MM:SS[.ms] (1:30)", arg);
            if (strcmp(arg, "--duration") == 0 && llround(seconds * FRAME_RATE) < 1)
                return usage("%s needs at least one frame (1/60 s)", arg);
            if (strcmp(arg, "--start") == 0) options->start = seconds;
            else if (strcmp(arg, "--duration") == 0) options->duration = seconds;
            else options->at = seconds;
        } else if (strcmp(arg, "--frames") == 0) {
            if (!value(&text) || !parseInteger(text, 1, 1000000000, &number)) return usage("%s needs a number of frames, 1 or more", arg);
            options->frames = number;
        } else if (strcmp(arg, "--preset") == 0) {
            if (!value(&options->preset) || !presetKnown(options->preset))
                return usage("%s needs an x264 preset: ultrafast, superfast (the default), veryfast, faster, fast, medium, "
                             "slow, slower, veryslow or placebo", arg);
        } else if (strcmp(arg, "--crf") == 0) {
            if (!value(&text) || !parseInteger(text, 0, 51, &number)) return usage("%s needs a whole number from 0 to 51", arg);
            options->crf = int(number);
        } else if (strcmp(arg, "--threads") == 0) {
            if (!value(&text) || !parseInteger(text, 0, 64, &number)) return usage("%s needs a whole number from 0 to 64", arg);
            options->threads = int(number);
        } else if (strcmp(arg, "--png-level") == 0) {
            if (!value(&text) || !parseInteger(text, 0, 9, &number)) return usage("%s needs a zlib level from 0 to 9", arg);
            options->pngLevel = int(number);
        } else if (int status = parseVideoOption(options, arg, &value); status != OPTION_NOT_VIDEO) {
            if (status != HOST_OK) return status;
        } else if (strcmp(arg, "--offset") == 0) {
            char* end = nullptr;
            if (!value(&text)) return usage("%s needs milliseconds", arg);
            options->offsetMillis = strtod(text, &end);
            if (end == text || *end || options->offsetMillis < -10000 || options->offsetMillis > 10000)
                return usage("%s needs milliseconds between -10000 and 10000", arg);
        } else if (strcmp(arg, "--capture") == 0) {
            options->capture = true;
            if (attached) options->captureDevice = attached;
            else if (next && next[0] != '-') options->captureDevice = argv[++i];
            attached = nullptr;
        } else if (strcmp(arg, "--raw") == 0) {
            if (!value(&text) || !parseRawFormat(text, &options->rawFormat))
                return usage("%s needs RATE:BITS:CHANNELS, e.g. 44100:16:2 (rate 1000 to 768000; bits 8, 16, 24, 32 or f "
                             "for float; 1 to 8 channels)", arg);
            options->raw = true;
        } else if (int streamStatus = parseStreamOption(options, arg, &value); streamStatus != OPTION_NOT_VIDEO) {
            if (streamStatus != HOST_OK) return streamStatus;
        } else if (strcmp(arg, "--list-devices") == 0) {
            options->listDevices = true;
        } else if (strcmp(arg, "--fullscreen") == 0) {
            options->fullscreen = true;
        } else if (strcmp(arg, "--quiet") == 0) {
            options->quiet = true;
            passOn = false;   // the batch reads each render's progress
        } else if (strcmp(arg, "--stats") == 0) {
            options->stats = true;
        } else if (strcmp(arg, "--silence-warning") == 0) {
            if (!value(&text) || !parseSeconds(text, &options->silenceSeconds)) return usage("%s needs seconds", arg);
        } else {
            return usage("unknown option '%s'", arg);
        }
        if (attached) return usage("%s takes no value", arg);
        if (passOn) options->passOn.insert(options->passOn.end(), argv + first, argv + i + 1);
    }
    if (wantsHelp) {
        options->helpFor = options->command == COMMAND_ABOUT ? COMMAND_NONE : options->command;
        options->command = COMMAND_HELP;
        return HOST_OK;
    }
    if (options->command == COMMAND_NONE) {
        return usage("%s", "say what to do: render, snapshot or play");
    }
    if (options->command == COMMAND_RENDER && !options->output)
        return usage("%s", "render needs -o OUT.mp4 (or -o DIR/frame%05d.png)");
    if (options->command == COMMAND_SNAPSHOT) {
        if (options->at < 0) return usage("%s", "snapshot needs --at SECONDS");
        if (!options->output) return usage("%s", "snapshot needs -o FILE.png");
    }
    if (options->videoOption && options->command != COMMAND_RENDER)
        return usage("%s shapes a rendered video; snapshot and play show the board's own 640x480", options->videoOption);
    if (options->command != COMMAND_RENDER && options->songs.size() > 1)
        return usage("more than one song given ('%s'); only render takes several", options->songs[1]);
    if (options->capture && options->song) return usage("--capture listens to a device; drop the song '%s'", options->song);
    if (options->raw && options->capture) return usage("%s", "--raw reads a file or a pipe, --capture a device: give one of them");
    if (options->raw && !options->song) return usage("%s", "--raw needs the file, the FIFO or - (standard input) to read");
    if (options->command == COMMAND_PLAY && (options->start > 0 || options->frames >= 0 || options->output))
        return usage("%s", "play runs from the song's start for --duration; --start, --frames and -o are for render");
    return HOST_OK;
}
