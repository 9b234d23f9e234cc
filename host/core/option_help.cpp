// The help pages and `vorthane config`'s listing, written from the options' table and the
// platform's words around it.
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "name_template.h"
#include "option_config.h"
#include "option_table.h"
#include "options.h"
#include "platform.h"

// Turns the option table and helpTexts into two kinds of text: help pages and a listing of the
// settings in force. optionsHelp picks a page by its topic and writes the table's rows section by
// section, while optionsPrintConfig walks the same rows and pairs each with what was collected in
// Options. Both pass over rows that need a part helpTexts.parts lacks. Neither changes the options
// or the table, and their output goes to the FILE handed in.
#define HELP_WIDTH 80
#define HELP_COLUMN 21   // where an option's help begins: "  --overlay-place P  "

// `text` in lines of at most HELP_WIDTH columns, each after `indent` spaces; the first follows
// `head`, padded to `indent`, or the next when `head` leaves it no room.
static void writeWrapped(FILE* out, const std::string& head, const std::string& text, size_t indent)
{
    std::string line = head;
    // The 2 keeps a gap between head and text. With an indent of 21, a head of 19 characters still
    // shares its line, while one of 20 is printed alone.
    if (line.size() + 2 > indent) {
        fprintf(out, "%s\n", line.c_str());
        line.clear();
    }
    line.resize(indent, ' ');
    size_t start = 0;
    bool lineHasWord = false;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(start, end - start);
        // Words are never split: one too long for a line stands on a line of its own and runs past
        // the width. lineHasWord keeps the first word from pushing out a line that holds no text
        // yet.
        if (lineHasWord && line.size() + 1 + word.size() > HELP_WIDTH) {
            fprintf(out, "%s\n", line.c_str());
            line = std::string(indent, ' ') + word;
        } else {
            line += (lineHasWord ? " " : "") + word;
        }
        lineHasWord = true;
        start = end + 1;
    }
    // The last line is still pending here. If it is all blanks, find_last_not_of gives npos, and
    // npos + 1 wraps to 0, so an empty line is printed.
    fprintf(out, "%s\n", line.substr(0, line.find_last_not_of(' ') + 1).c_str());
}

static std::string rowHead(const OptionRow* row)
{
    // With alias -o, name --output and value name OUT this builds "  -o, --output OUT".
    std::string head = "  ";
    if (row->alias) head += std::string(row->alias) + ", ";
    head += row->name;
    if (row->valueName) head += std::string(" ") + row->valueName;
    return head;
}

static bool rowShown(const OptionRow* row, unsigned commandBit, OptionSection section)
{
    // What remains after the mask are parts the row needs and helpTexts.parts lacks; a single such
    // bit hides the row.
    if (row->needs & ~helpTexts.parts) return false;
    // Here the command plays no role, so these rows appear on the page of each command that has
    // sections.
    if (section == SECTION_EVERY) return row->commands & OPTION_EVERY;
    return row->section == section && (row->commands & commandBit);
}

static void writeSection(FILE* out, Command command, OptionSection section, const char* words)
{
    unsigned bit = optionCommandBit(command);
    bool any = false;
    // A first pass over the rows, so that a section with nothing to show prints neither its blank
    // line nor its heading words.
    for (int i = 0; i < optionCount; i++) any = any || rowShown(&optionTable[i], bit, section);
    if (!any) return;
    if (section != SECTION_COMMAND) fputs("\n", out);
    if (words) fputs(words, out);
    for (int i = 0; i < optionCount; i++)
        if (rowShown(&optionTable[i], bit, section)) writeWrapped(out, rowHead(&optionTable[i]), optionTable[i].help, HELP_COLUMN);
}

static void writeTemplateFields(FILE* out)
{
    fputs("\nThe fields of a template (-o of several songs, --overlay's text):\n", out);
    for (int i = 0; i < nameTemplateHelpCount; i++)
        writeWrapped(out, std::string("  ") + nameTemplateHelp[i].field, nameTemplateHelp[i].meaning, 13);
}

// The short page's options: the five a user reaches for first, told in a line each.
static const struct {
    // The command picks one row where a name has several, as --output does for render and
    // snapshot. The row gives the head, this table the words.
    const char* name;
    Command command;
    const char* help;
} mostUsed[] = {
    {"--output", COMMAND_RENDER, "where render and snapshot write (each needs it)"},
    {"--start", COMMAND_RENDER, "where render's output begins in the song"},
    {"--duration", COMMAND_RENDER, "how much render writes, or play plays"},
    {"--at", COMMAND_SNAPSHOT, "the moment snapshot shows"},
    {"--size", COMMAND_RENDER, "a video's size: 720p, 1080p, 4k, vertical, square, WxH"},
};

static void writeGeneral(FILE* out)
{
    fputs(helpTexts.general, out);
    fputs("\nthe options used most (vorthane help COMMAND tells every one):\n", out);
    for (const auto& used : mostUsed) {
        const OptionRow* row = optionFind(used.name, used.command);
        // An entry with no matching row, or one that needs a lacking part, is left out without a
        // word; --size goes when PART_VIDEO is missing.
        if (row && !(row->needs & ~helpTexts.parts)) writeWrapped(out, rowHead(row), used.help, HELP_COLUMN);
    }
    fputs(helpTexts.generalAfter, out);
}

static void writeConfigKeys(FILE* out)
{
    for (Command section : {COMMAND_NONE, COMMAND_RENDER, COMMAND_SNAPSHOT, COMMAND_PLAY}) {
        std::string keys;
        unsigned bit = optionCommandBit(section);
        for (int i = 0; i < optionCount; i++) {
            const OptionRow* row = &optionTable[i];
            // COMMAND_NONE stands for [common] and has no bit of its own, hence the separate test.
            // An option of every command is listed there once and not repeated under the commands.
            bool in = section == COMMAND_NONE ? (row->commands & OPTION_EVERY) : (row->commands & bit) && !(row->commands & OPTION_EVERY);
            // The + 2 drops the leading "--", so each name in the table has to start with it.
            if (in && row->setting && !(row->needs & ~helpTexts.parts)) keys += (keys.empty() ? "" : " ") + std::string(row->name + 2);
        }
        std::string head = std::string("  [") + (section == COMMAND_NONE ? "common" : optionCommandName(section)) + "]";
        // "  [snapshot]" takes 12 columns, so an indent of 14 just lets the longest head share its
        // line.
        writeWrapped(out, head, keys, 14);
    }
}

void optionsHelp(Command topic, FILE* out)
{
    const CommandHelp* page = topic == COMMAND_RENDER     ? &helpTexts.render
                              : topic == COMMAND_SNAPSHOT ? &helpTexts.snapshot
                              : topic == COMMAND_PLAY     ? &helpTexts.play
                              : topic == COMMAND_CONFIG   ? &helpTexts.config
                                                          : nullptr;
    // Any topic without a page of its own gets the general page, COMMAND_NONE included.
    if (!page) {
        writeGeneral(out);
        return;
    }
    fputs(page->before, out);
    if (topic == COMMAND_CONFIG) {
        writeConfigKeys(out);
    } else {
        for (int section = 0; section < OPTION_SECTIONS; section++) {
            // The enum's value is also the index into the page's words, so the order of
            // OptionSection is the order on the page.
            writeSection(out, topic, OptionSection(section), page->sections[section]);
            if (section == SECTION_BATCH && topic == COMMAND_RENDER && (helpTexts.parts & (PART_VIDEO | PART_BATCH)))
                writeTemplateFields(out);
        }
    }
    if (page->after) fputs(page->after, out);
}

// --- vorthane config ----------------------------------------------------------------------------

// The last setting of `row`'s option that holds for `command` (COMMAND_NONE: [common] alone).
static const OptionSetting* settingInForce(const Options* options, const OptionRow* row, Command command)
{
    // A later entry replaces an earlier one, so the order of options->settings decides which wins.
    // Names are compared, not row pointers, since one option may have several rows.
    const OptionSetting* found = nullptr;
    for (const OptionSetting& setting : options->settings)
        if (strcmp(setting.row->name, row->name) == 0 && (setting.command == COMMAND_NONE || setting.command == command))
            found = &setting;
    return found;
}

static bool fileExistsForConfig(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

static void writeSetting(FILE* out, const OptionRow* row, const OptionSetting* setting)
{
    // The value comes from the setting, else from the row's fallback, else it stays empty; an
    // untouched --preset reads "preset = superfast".
    std::string line = std::string(row->name + 2) + " = " + (setting ? setting->value : row->fallback ? row->fallback : "");
    if (line.size() < 40) line.resize(40, ' ');
    fprintf(out, "%s  # %s\n", line.c_str(), setting ? setting->origin.c_str() : "default");
}

void optionsPrintConfig(const Options* options, FILE* out)
{
    std::string path = options->configPath ? options->configPath : optionsConfigPath();
    // Tested first, so --no-config is reported even when --config named a file too.
    if (options->noConfig) fputs("# no config file read (--no-config)\n", out);
#ifdef _WIN32
    else if (path.empty()) fputs("# no config file: APPDATA is not set\n", out);
#else
    else if (path.empty()) fputs("# no config file: HOME is not set and XDG_CONFIG_HOME is not an absolute path\n", out);
#endif
    else fprintf(out, "# the config file: %s%s\n", path.c_str(), fileExistsForConfig(path) ? "" : " (there is none)");
    fputs("# the command line wins over the file, the file over the defaults\n", out);
    Command shown = options->helpFor;
    for (Command section : {COMMAND_NONE, COMMAND_RENDER, COMMAND_SNAPSHOT, COMMAND_PLAY}) {
        // With one command asked for, [common] and that command's section remain. The command's
        // own overrides then already show in [common], because settingInForce is asked on its
        // behalf.
        if (section != COMMAND_NONE && shown != COMMAND_NONE && section != shown) continue;
        fprintf(out, "[%s]\n", section == COMMAND_NONE ? "common" : optionCommandName(section));
        unsigned bit = optionCommandBit(section);
        for (int i = 0; i < optionCount; i++) {
            const OptionRow* row = &optionTable[i];
            if (!row->setting || (row->needs & ~helpTexts.parts)) continue;
            bool every = row->commands & OPTION_EVERY;
            if (section == COMMAND_NONE ? !every : !(row->commands & bit) || every) continue;
            // [common]'s settings as they hold for the command shown (its section may set them too).
            writeSetting(out, row, settingInForce(options, row, section == COMMAND_NONE ? shown : section));
        }
        // A command's section may set every command's settings for itself alone.
        if (section != COMMAND_NONE && shown == COMMAND_NONE)
            for (const OptionSetting& setting : options->settings)
                if (setting.command == section && (setting.row->commands & OPTION_EVERY)) writeSetting(out, setting.row, &setting);
    }
}
