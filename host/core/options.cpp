// Command-line parsing and the per-command help, with the exit codes every command shares.
#include "options.h"

#include <cstdlib>
#include <cstring>

#include "host_status.h"

static const char generalHelp[] =
    "vorthane - plays music into the Vorthane visualization module and shows or records its pictures\n"
    "\n"
    "usage: vorthane COMMAND [SONG] [options]\n"
    "\n"
    "commands:\n"
    "  render [SONG] -o OUT.mp4      the whole song as an H.264/AAC video, faster than real time\n"
    "  render [SONG] -o DIR/f%05d.png   the same as a numbered PNG image sequence\n"
    "  snapshot [SONG] --at SECONDS -o shot.png   one picture at a moment of the song\n"
    "  play [SONG]                   live: a window with the picture, the sound on the speakers\n"
    "  play --capture [DEVICE]       live: visualize what an input device hears\n"
    "  help COMMAND                  more about one command\n"
    "\n"
    "Without SONG the program plays its own 30-second demo track. SONG may be WAV, FLAC, Ogg Vorbis,\n"
    "Opus, MP3 or anything else FFmpeg decodes, at any rate and channel count.\n"
    "\n"
    "options for every command:\n"
    "  --module PATH     the module to load (default: vis_vrth.so beside this program)\n"
    "  --script TEXT     scripted input into the module's control window, e.g.\n"
    "                    \"120:key 0x20; 200:move 300,200; 240:click\" (FRAME:ACTION; actions: key VK,\n"
    "                    down VK, up VK, altkey VK, click [X,Y], move X,Y, close)\n"
    "  --about           show the module's about box and stop\n"
    "  --quiet           no progress and no summary\n"
    "  --version, --help\n"
    "\n"
    "exit codes:\n"
    "  0 done   1 usage error   2 the song cannot be read   3 the output cannot be written\n"
    "  4 the module cannot be loaded or failed to start   5 no display or audio device (try render)\n"
    "  130 interrupted (Ctrl-C): the run stops at the next frame and leaves no partial file\n"
    "\n"
    "examples:\n"
    "  vorthane render -o demo.mp4\n"
    "  vorthane render song.flac --start 60 --duration 10 -o preview.mp4\n"
    "  vorthane snapshot song.mp3 --at 12.5 -o shot.png\n"
    "  vorthane play song.ogg\n";

static const char renderHelp[] =
    "usage: vorthane render [SONG] -o OUT [options]\n"
    "\n"
    "Runs the module over the song offline at 60 pictures a second of the song's time: frame n is\n"
    "made from the sound at n/60 s and stamped n/60 s. The same song gives the same pictures on\n"
    "every run. OUT ending in .mp4 (or .mkv, .mov) gets H.264 video (yuv420p) with the song's\n"
    "sound as AAC; OUT holding %d or %05d is a PNG sequence numbered by frame in the song. The file\n"
    "appears only when complete. If the module ends the visualization (a key press or click in its\n"
    "control window, see --script), the render ends there and keeps what was made.\n"
    "\n"
    "  -o, --output OUT   where to write (required)\n"
    "  --start SECONDS    begin the output here (the module still runs from the song's start,\n"
    "                     since its picture carries from frame to frame)\n"
    "  --duration SECONDS at most this much\n"
    "  --frames N         at most N frames\n"
    "  --preset NAME      x264 preset (default superfast; ultrafast is fastest, veryfast smaller)\n"
    "  --crf N            x264 quality, lower is better (default 20)\n"
    "  --threads N        x264 threads (default 0: 1.5 a core, at most 8); other than 1, encoding\n"
    "                     runs beside the module on a thread of its own; 1 for one core\n"
    "  --stats            print the time spent per stage\n"
    "\n"
    "A terminal gets a progress line on stderr; when stdout is not a terminal, progress comes as\n"
    "key=value lines on stdout. At the end, key=value lines say what happened.\n"
    "\n"
    "examples:\n"
    "  vorthane render -o demo.mp4\n"
    "  vorthane render song.wav --duration 5 -o frames/frame%05d.png\n";

static const char snapshotHelp[] =
    "usage: vorthane snapshot [SONG] --at SECONDS -o shot.png\n"
    "\n"
    "Writes the picture shown at SECONDS into the song (frame floor(SECONDS*60)). The module runs\n"
    "from the song's start up to that frame, since its state carries from frame to frame, so the\n"
    "picture is the one a full render shows there.\n"
    "\n"
    "  --at SECONDS       the moment (required)\n"
    "  -o, --output FILE  the PNG to write (required)\n";

static const char playHelp[] =
    "usage: vorthane play [SONG] [options]\n"
    "       vorthane play --capture [DEVICE] [options]\n"
    "       vorthane play --list-devices\n"
    "\n"
    "Plays the song and shows the board's 640x480 picture in a window, in step with the sound: the\n"
    "sound card's clock decides which frame is due. The module's control window appears as a small\n"
    "window titled \"Vorthane\"; a key press or left click in it ends the visualization (as the\n"
    "module decides). In the picture window F toggles full screen and Escape or closing it stops.\n"
    "\n"
    "  --offset MS        move the picture against the sound (positive: picture later)\n"
    "  --fullscreen       start full screen\n"
    "  --duration SECONDS stop after this much\n"
    "  --capture [DEVICE] visualize an input device instead of a song (SDL capture); warns when\n"
    "                     the device gives nothing but silence for 5 s\n"
    "  --silence-warning SECONDS  how long a silent capture device goes before the warning\n"
    "  --list-devices     list the input devices and stop\n"
    "\n"
    "Needs a display and a sound device; without them it says so (exit code 5): use render.\n";

void optionsHelp(Command topic, FILE* out)
{
    switch (topic) {
    case COMMAND_RENDER: fputs(renderHelp, out); break;
    case COMMAND_SNAPSHOT: fputs(snapshotHelp, out); break;
    case COMMAND_PLAY: fputs(playHelp, out); break;
    default: fputs(generalHelp, out); break;
    }
}

static Command commandNamed(const char* name)
{
    if (strcmp(name, "render") == 0) return COMMAND_RENDER;
    if (strcmp(name, "snapshot") == 0) return COMMAND_SNAPSHOT;
    if (strcmp(name, "play") == 0) return COMMAND_PLAY;
    if (strcmp(name, "help") == 0) return COMMAND_HELP;
    return COMMAND_NONE;
}

static bool parseSeconds(const char* text, double* value)
{
    char* end = nullptr;
    *value = strtod(text, &end);
    return end != text && *end == 0 && *value >= 0 && *value < 1e7;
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
            return HOST_OK;
        }
    }
    for (; i < argc; i++) {
        const char* arg = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        auto value = [&](const char** out) {
            if (!next) return false;
            *out = next;
            i++;
            return true;
        };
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
            if (!value(&text) || !parseSeconds(text, &seconds)) return usage("%s needs a number of seconds, 0 or more", arg);
            if (strcmp(arg, "--duration") == 0 && seconds * 60 < 0.5) return usage("%s needs at least one frame (1/60 s)", arg);
            if (strcmp(arg, "--start") == 0) options->start = seconds;
            else if (strcmp(arg, "--duration") == 0) options->duration = seconds;
            else options->at = seconds;
        } else if (strcmp(arg, "--frames") == 0) {
            if (!value(&text) || !parseInteger(text, 1, 1000000000, &number)) return usage("%s needs a number of frames, 1 or more", arg);
            options->frames = number;
        } else if (strcmp(arg, "--preset") == 0) {
            if (!value(&options->preset)) return usage("%s needs an x264 preset such as veryfast", arg);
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
            if (next && next[0] != '-') options->captureDevice = argv[++i];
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
        } else if (arg[0] == '-' && arg[1] != 0) {
            return usage("unknown option '%s'", arg);
        } else if (!options->song) {
            options->song = arg;
        } else {
            return usage("more than one song given ('%s')", arg);
        }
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
