// The command line: each word read against the options' table, the config file's settings taken
// before the command line's, and the rules that join options across the table's rows.
#include "options.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host_status.h"
#include "option_config.h"
#include "option_table.h"
#include "platform.h"
#include "rates.h"
#include "run.h"

// Turns argv into a filled Options in two passes: readWords matches each word to a row of the
// table and only records it, then optionsParse runs the recorded rows' take functions. Between the
// passes it can see --help, --config and --no-config wherever they stand, and take the config file
// first, so the command line's values are taken after the file's. The rules that join options are
// checked last, when every value is in. Errors go through usage, whose HOST_USAGE is handed
// straight back. optionsFrameRange works on the result and relies on the negative "unset" values
// from setDefaults.
FrameRange optionsFrameRange(const Options* options)
{
    FrameRange range{};
    if (options->command == COMMAND_SNAPSHOT) {
        range.first = runFrameAt(options->at);
        range.count = 1;
    } else {
        range.first = llround(options->start * FRAME_RATE);
        range.count = options->duration >= 0 ? llround(options->duration * FRAME_RATE) : -1;
        // The smaller count wins: 300 frames of --duration with --frames 100 gives 100. A count of
        // -1 means no limit, so it must not win the comparison; --frames 0 is a real limit of
        // none.
        if (options->frames >= 0 && (range.count < 0 || options->frames < range.count)) range.count = options->frames;
    }
    // An open count must not be added: first 120 and count -1 would give 119, which reads as a
    // real end.
    range.end = range.count >= 0 ? range.first + range.count : -1;
    return range;
}

// VORTHANE_VERSION is the CMake project's version, which the build defines.
const char vorthaneVersionText[] = "vorthane " VORTHANE_VERSION;

// Exact, case-sensitive match. COMMAND_NONE means the word is no command, which the callers turn
// into an error.
static Command commandNamed(const char* name)
{
    if (strcmp(name, "render") == 0) return COMMAND_RENDER;
    if (strcmp(name, "snapshot") == 0) return COMMAND_SNAPSHOT;
    if (strcmp(name, "play") == 0) return COMMAND_PLAY;
    if (strcmp(name, "help") == 0) return COMMAND_HELP;
    if (strcmp(name, "config") == 0) return COMMAND_CONFIG;
    return COMMAND_NONE;
}

// A usage error's line, which says where the command's options are told.
static int usage(Command command, const std::string& text)
{
    // The name is empty for config and for no command, and the line then points to the general
    // help.
    const char* name = optionCommandName(command);
    if (*name) hostError("%s; see vorthane help %s", text.c_str(), name);
    else hostError("%s; see vorthane --help", text.c_str());
    return HOST_USAGE;
}

// Options{} zeroes every field, so the ones that matter here are those whose unset state is not
// zero. Times and counts use -1 because 0 is a value a user may give, as in --at 0.
static void setDefaults(Options* options)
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
    options->untilSilence = -1;
    options->reconnectLimit = 30;
    // Fields keep c_str() pointers into these strings. A deque's push_back leaves its elements
    // where they are, while a vector could move them; the shared pointer keeps them alive for
    // copies of Options too.
    options->texts = std::make_shared<std::deque<std::string>>();
}

// An option as the command line gives it, before it is taken.
struct GivenOption {
    const OptionRow* row;
    const char* name;           // as written, "-o" or "--output": the row's own text, which lasts
    const char* value;          // null: a switch, or --capture without its device
    // Both ends are included: "--start 5" at argv[2] gives 2 and 3, "--start=5" gives 2 and 2.
    int first, last;            // its words in argv
};

// Why `name` is no option of `command`: another command's, or no command's.
static int refuseMisplaced(const char* name, Command command)
{
    // A name may have several rows for different commands, so their bits are gathered from the
    // whole table before the message is made.
    unsigned commands = 0;
    for (int i = 0; i < optionCount; i++)
        if (strcmp(optionTable[i].name, name) == 0 || (optionTable[i].alias && strcmp(optionTable[i].alias, name) == 0))
            commands |= optionTable[i].commands;
    if (!commands) return usage(command, std::string("unknown option '") + name + "'");
    std::string owners = optionCommandsNamed(commands);
    if (command == COMMAND_NONE)
        return usage(command, std::string(name) + " is an option of " + owners + ": give the command first (vorthane " +
                                  owners.substr(0, owners.find_first_of(" ,")) + " ... " + name + ")");
    return usage(command, std::string(name) + " is an option of " + owners + ", not of " + optionCommandName(command));
}

// The words after the command, each an option of `command` (read against the table) or a song.
static int readWords(Options* options, Command command, int first, int argc, char** argv, std::vector<GivenOption>* given)
{
    bool optionsEnded = false;
    for (int i = first; i < argc; i++) {
        const char* arg = argv[i];
        // A lone "-" counts as a song, so it is tested before the leading dash marks a word as an
        // option.
        if (optionsEnded || strcmp(arg, "-") == 0 || arg[0] != '-') {
            if (!options->song) options->song = arg;
            options->songs.push_back(arg);
            continue;
        }
        if (strcmp(arg, "--") == 0) {
            optionsEnded = true;
            continue;
        }
        // "--name=value" is "--name value"; the value then is only what follows the '='.
        const char* equals = strncmp(arg, "--", 2) == 0 ? strchr(arg, '=') : nullptr;
        std::string name = equals ? std::string(arg, equals) : std::string(arg);
        const char* attached = equals ? equals + 1 : nullptr;
        const OptionRow* row = optionFind(name.c_str(), command);
        if (!row) return refuseMisplaced(name.c_str(), command);
        // Leaves the bits the row needs and this build lacks: needs 5 against parts 1 leaves 4, so
        // the option is refused.
        if (row->needs & ~helpTexts.parts) return usage(command, name + ": " + helpTexts.partsMissing);
        // The name is pointed at the row's text because the local string ends with this turn of
        // the loop.
        GivenOption option{row, row->alias && name == row->alias ? row->alias : row->name, nullptr, i, i};
        if (row->value == VALUE_NONE) {
            if (attached) return usage(command, name + " takes no value");
        } else if (attached) {
            if (!*attached) return usage(command, name + " needs a value (" + row->valueName + ")");
            option.value = attached;
        } else if (row->value == VALUE_REQUIRED) {
            if (i + 1 >= argc) return usage(command, name + " needs a value (" + row->valueName + ")");
            // The next word is taken even when it starts with a dash, so "-o -" and negative
            // numbers reach the row's take function.
            option.value = argv[++i];
        } else if (i + 1 < argc && argv[i + 1][0] != '-') {
            // A song written straight after such an option is read as its value; another option or
            // "--" between them prevents that.
            option.value = argv[++i];
        }
        option.last = i;
        // --version answers at once, whatever else the line holds.
        if (strcmp(row->name, "--version") == 0) {
            // Words before this one have already been checked and may have returned an error;
            // those after it are not read.
            options->wantsVersion = true;
            return HOST_OK;
        }
        given->push_back(option);
    }
    return HOST_OK;
}

// argv must outlive `options`, since the songs and the passed-on words are pointers into it.
int optionsParse(Options* options, int argc, char** argv)
{
    setDefaults(options);
    int i = 1;
    // Only the first word can be the command, so a song put there is refused as an unknown
    // command.
    if (i < argc && argv[i][0] != '-') {
        options->command = commandNamed(argv[i]);
        if (options->command == COMMAND_NONE)
            return usage(COMMAND_NONE, std::string("unknown command '") + argv[i] + "' (render, snapshot, play, config, help)");
        i++;
        if (options->command == COMMAND_HELP) {
            options->helpFor = i < argc ? commandNamed(argv[i]) : COMMAND_NONE;
            if (i < argc && (options->helpFor == COMMAND_NONE || options->helpFor == COMMAND_HELP))
                return usage(COMMAND_NONE, std::string("no help on '") + argv[i] + "'; the commands are render, snapshot, play and config");
            return HOST_OK;
        }
        if (options->command == COMMAND_CONFIG && i < argc && argv[i][0] != '-') {
            options->helpFor = commandNamed(argv[i]);
            if (!optionCommandBit(options->helpFor))
                return usage(COMMAND_NONE, std::string("config shows the settings of render, snapshot or play, not '") + argv[i] + "'");
            i++;
        }
    }
    // The command whose options the words are: config's are those of the command it shows.
    Command command = options->command == COMMAND_CONFIG ? options->helpFor : options->command;
    std::vector<GivenOption> given;
    int status = readWords(options, command, i, argc, argv, &given);
    if (status != HOST_OK) return status;
    if (options->wantsVersion) {
        options->command = COMMAND_VERSION;
        return HOST_OK;
    }
    // These three decide whether and which file is read, so they are looked for before anything is
    // taken. With several --config, the last one counts.
    bool wantsHelp = false;
    const char* configPath = nullptr;
    for (const GivenOption& option : given) {
        if (strcmp(option.row->name, "--help") == 0) wantsHelp = true;
        if (strcmp(option.row->name, "--no-config") == 0) options->noConfig = true;
        if (strcmp(option.row->name, "--config") == 0) configPath = option.value;
    }
    // Each song's render of a batch is handed the batch's settings, and reads no file itself.
    options->passOn.push_back("--no-config");
    // Help skips the file, so an error in it cannot keep the help from being shown.
    if (!wantsHelp && !options->noConfig) {
        std::string path = configPath ? configPath : optionsConfigPath();
        options->configPath = configPath;
        if (!path.empty()) {
            // The local path ends with this block; the copy in texts lasts, and its pointer is
            // what the reader gets.
            options->texts->push_back(path);
            status = optionsReadConfig(options, command, options->texts->back().c_str(), configPath != nullptr);
            if (status != HOST_OK) return status;
        }
    }
    for (const GivenOption& option : given) {
        std::string problem;
        if (!option.row->take(options, option.name, option.value, &problem)) return usage(command, problem);
        options->settings.push_back(OptionSetting{option.row, command, option.value ? option.value : "true", "the command line"});
        // The words are copied as written, with + 1 because last is included while insert's end is
        // not.
        if (!option.row->batchOwn) options->passOn.insert(options->passOn.end(), argv + option.first, argv + option.last + 1);
    }
    if (wantsHelp) {
        // commandNamed never gives COMMAND_ABOUT, so it can only have been set while the options
        // were taken; its help is the general page.
        options->helpFor = options->command == COMMAND_ABOUT ? COMMAND_NONE : options->command;
        options->command = COMMAND_HELP;
        return HOST_OK;
    }
    // Config only shows settings, so it leaves before the checks for an output, a time or songs.
    if (options->command == COMMAND_CONFIG) return HOST_OK;
    if (options->command == COMMAND_NONE) return usage(COMMAND_NONE, "say what to do: render, snapshot or play");
    if (options->command == COMMAND_RENDER && !options->output)
        return usage(command, "render needs -o OUT.mp4 (or -o DIR/frame%05d.png)");
    if (options->command == COMMAND_SNAPSHOT) {
        if (options->at < 0) return usage(command, "snapshot needs --at SECONDS");
        if (!options->output) return usage(command, "snapshot needs -o FILE.png");
    }
    // More than one song makes songs[1] the first one too many, which the message names.
    if (options->command != COMMAND_RENDER && options->songs.size() > 1)
        return usage(command, std::string("more than one song given ('") + options->songs[1] + "'); only render takes several");
    if (options->capture && options->song)
        return usage(command, std::string("--capture listens to a device; drop the song '") + options->song + "'");
    if (options->raw && options->capture) return usage(command, "--raw reads a file or a pipe, --capture a device: give one of them");
    if (options->raw && !options->song) return usage(command, "--raw needs the file, the FIFO or - (standard input) to read");
    if (options->loop && !options->join) return usage(command, "--loop repeats the songs of --join; give --join too");
    if (options->join && options->raw) return usage(command, "--join takes songs, folders and playlists; --raw reads one pipe");
    return HOST_OK;
}
