// Command-line parsing and the per-command help, with the exit codes every command shares.
#include "options.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "host_status.h"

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

static int usage(const char* format, const char* detail)
{
    char line[600];
    snprintf(line, sizeof line, format, detail);
    hostError("%s; see vorthane --help", line);
    return HOST_USAGE;
}

int optionsParse(Options* options, int argc, char** argv)
{
    *options = Options{};
    options->duration = -1;
    options->frames = -1;
    options->at = -1;
    options->preset = "superfast";
    options->crf = 20;
    options->threads = 0;
    options->silenceSeconds = 5;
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
            if (options->song) return usage("more than one song given ('%s')", arg);
            options->song = arg;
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
        } else if (strcmp(arg, "--module") == 0) {
            if (!value(&options->modulePath)) return usage("%s needs the module's path", arg);
        } else if (strcmp(arg, "--script") == 0) {
            if (!value(&options->script)) return usage("%s needs a script such as \"120:key 0x20\"", arg);
        } else if (strcmp(arg, "--start") == 0 || strcmp(arg, "--duration") == 0 || strcmp(arg, "--at") == 0) {
            if (!value(&text) || !parseSeconds(text, &seconds))
                return usage("%s needs a time: seconds (90, 90.5) or [HH:]MM:SS[.ms] (1:30)", arg);
            if (strcmp(arg, "--duration") == 0 && seconds * 60 < 0.5) return usage("%s needs at least one frame (1/60 s)", arg);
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
        } else if (strcmp(arg, "--list-devices") == 0) {
            options->listDevices = true;
        } else if (strcmp(arg, "--fullscreen") == 0) {
            options->fullscreen = true;
        } else if (strcmp(arg, "--quiet") == 0) {
            options->quiet = true;
        } else if (strcmp(arg, "--stats") == 0) {
            options->stats = true;
        } else if (strcmp(arg, "--silence-warning") == 0) {
            if (!value(&text) || !parseSeconds(text, &options->silenceSeconds)) return usage("%s needs seconds", arg);
        } else {
            return usage("unknown option '%s'", arg);
        }
        if (attached) return usage("%s takes no value", arg);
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
    if (options->capture && options->song) return usage("--capture listens to a device; drop the song '%s'", options->song);
    if (options->command == COMMAND_PLAY && (options->start > 0 || options->frames >= 0 || options->output))
        return usage("%s", "play runs from the song's start for --duration; --start, --frames and -o are for render");
    return HOST_OK;
}
