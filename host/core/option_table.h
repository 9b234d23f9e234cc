// Every option of every command, declared once: the parser (options.cpp), the config file
// (option_config.cpp), each command's --help (option_help.cpp), the man page and the shell
// completions (option_docs.cpp) are all made from this table, so none can name an option the
// others do not know.
//
// Adding an option: a field in Options (options.h) with its default in optionsParse, then one
// row below in optionTable (option_table.cpp) with the small function that takes its value
// into that field. docs/hacking.md says the same with an example.
#pragma once

#include <string>

#include "options.h"

// Which commands a row belongs to. OPTION_EVERY: every command, and the program without one
// (vorthane --version, vorthane --about --module PATH).
enum OptionCommands : unsigned {
    OPTION_RENDER = 1u << 0,
    OPTION_SNAPSHOT = 1u << 1,
    OPTION_PLAY = 1u << 2,
    OPTION_EVERY = 1u << 3,
};

// The parts of the player a platform's build may leave out (platform.h): an option that needs
// one is taken only by a build that has it, and only such a build's help shows it.
enum BuildParts : unsigned {
    PART_VIDEO = 1u << 0,     // video files: MP4 and its frame's size, fill and text
    PART_BATCH = 1u << 1,     // several songs to a template
    PART_RAW = 1u << 2,       // raw PCM from a file or a pipe
    PART_CAPTURE = 1u << 3,   // the sound server's devices
    PART_WINDOW = 1u << 4,    // live play's own picture window (full screen, the sound's offset)
    PART_PICTURES = 1u << 5,  // the user's pictures made into the module's textures
};
#define BUILD_PARTS_ALL (PART_VIDEO | PART_BATCH | PART_RAW | PART_CAPTURE | PART_WINDOW | PART_PICTURES)

// Where a row's help stands on its command's page.
enum OptionSection { SECTION_COMMAND, SECTION_VIDEO, SECTION_BATCH, SECTION_EVERY, OPTION_SECTIONS };

// What a value names, for the shells' completion of it.
// FILES_PICTURE: a PNG written; FILES_IMAGE: a picture read (PNG, JPEG, WebP).
enum OptionFiles { FILES_NONE, FILES_SONG, FILES_OUTPUT, FILES_PICTURE, FILES_IMAGE, FILES_MODULE, FILES_FONT, FILES_ANY };

enum OptionValue {
    VALUE_NONE,       // a switch: --quiet
    VALUE_REQUIRED,   // --start TIME, --start=TIME
    VALUE_OPTIONAL,   // --capture [DEVICE]: the next word when it is no option, or =DEVICE
};

struct OptionRow {
    const char* name;         // "--start"; without its dashes, its key in the config file
    const char* alias;        // "-o", or null
    OptionValue value;
    const char* valueName;    // what the help calls the value ("TIME"); null for a switch
    unsigned commands;        // OptionCommands
    unsigned needs;           // BuildParts; 0: every build
    OptionSection section;
    bool setting;             // may be set in the config file
    bool batchOwn;            // a batch's own: not handed on to each song's render
    const char* fallback;     // what it is when not given, as `vorthane config` shows it
    const char* words;        // its values when they are a known set, space-separated
    OptionFiles files;
    const char* help;         // one paragraph, wrapped to the help's width
    // Takes `value` (null for a switch given; "0" or "1" for a switch from the config file)
    // into `options`; false with the reason in `problem` when the value is not one it takes.
    bool (*take)(Options* options, const char* name, const char* value, std::string* problem);
};

extern const OptionRow optionTable[];
extern const int optionCount;

// The bit of OptionCommands for a command; 0 for the rest.
unsigned optionCommandBit(Command command);
// "render", "snapshot", "play"; "" for the rest.
const char* optionCommandName(Command command);
// "render", "render and play", "render, snapshot and play": the commands of `commands`.
std::string optionCommandsNamed(unsigned commands);

// The row of `name` (its long name or alias) that `command` takes; null when it takes none.
const OptionRow* optionFind(const char* name, Command command);
// The first row of `name` for any command; null for a name no command takes.
const OptionRow* optionFindAny(const char* name);
// True when a row of `name` is one of `command`'s, in this build or in any.
bool optionBelongs(const OptionRow* row, Command command);
