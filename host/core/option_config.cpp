// The config file's reader: sections, keys, values, each line checked against the options'
// table.
#include "option_config.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

#include "host_status.h"
#include "option_table.h"
#include "platform.h"

// Finds the config file and turns its lines into options in two passes. The first matches each
// setting to a row of the option table, tries its value on a throwaway record and keeps the result
// as a ConfigEntry; the first wrong line ends the read before the caller's options are touched.
// The second gives the kept entries to their rows again, [common]'s before the command's, this
// time on the real options. The texts taken are stored in options->texts, which must be set before
// the read and outlive the pointers handed out from it.
std::string optionsConfigPath()
{
#ifdef _WIN32
    const char* appData = getenv("APPDATA");
    return appData && *appData ? std::string(appData) + "\\vorthane\\config" : "";
#else
    const char* configHome = getenv("XDG_CONFIG_HOME");
    if (configHome && configHome[0] == '/') return std::string(configHome) + "/vorthane/config";
    const char* home = getenv("HOME");
    return home && *home ? std::string(home) + "/.config/vorthane/config" : "";
#endif
}

// Carriage returns go with the spaces and tabs, so a file with Windows line ends reads the same:
// getline leaves the \r on each line.
static std::string trimmed(const std::string& text)
{
    size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

static bool sectionNamed(const std::string& name, Command* section)
{
    static const struct { const char* name; Command command; } sections[] = {
        {"common", COMMAND_NONE}, {"render", COMMAND_RENDER}, {"snapshot", COMMAND_SNAPSHOT}, {"play", COMMAND_PLAY}};
    for (const auto& known : sections)
        if (name == known.name) {
            *section = known.command;
            return true;
        }
    return false;
}

// Gives a string literal, so a ConfigEntry can keep the pointer. "Yes" and "ON" both give "1"; a
// word in neither list gives null.
static const char* switchValue(const std::string& text)
{
    for (const char* yes : {"true", "yes", "on", "1"})
        if (strcasecmp(text.c_str(), yes) == 0) return "1";
    for (const char* no : {"false", "no", "off", "0"})
        if (strcasecmp(text.c_str(), no) == 0) return "0";
    return nullptr;
}

// The row a key of `section` names, or null with the reason in `problem`.
static const OptionRow* rowOfKey(const std::string& key, Command section, std::string* problem)
{
    std::string name = "--" + key;
    const OptionRow* any = optionFindAny(name.c_str());
    if (!any) {
        *problem = "unknown setting '" + key + "'; the settings are the long options' names, as vorthane config lists them";
        return nullptr;
    }
    // Which commands' settings it is, if it is one at all.
    unsigned commands = 0;
    // A name may stand in several rows, for different commands, so the commands of each matching
    // setting row are put together.
    for (int i = 0; i < optionCount; i++)
        if (strcmp(optionTable[i].name, name.c_str()) == 0 && optionTable[i].setting) commands |= optionTable[i].commands;
    if (!commands) {
        *problem = "'" + key + "' is not a setting; give " + name + " on the command line";
        return nullptr;
    }
    const OptionRow* row = section == COMMAND_NONE ? nullptr : optionFind(name.c_str(), section);
    if (section == COMMAND_NONE && (any->commands & OPTION_EVERY)) row = any;
    if (!row || !row->setting) {
        std::string where = optionCommandsNamed(commands);
        *problem = "'" + key + "' is a setting of " + where +
                   (section == COMMAND_NONE ? "" : ", not of " + std::string(optionCommandName(section))) + "; put it under [" +
                   where.substr(0, where.find_first_of(" ,")) + "]";
        return nullptr;
    }
    if (row->needs & ~helpTexts.parts) {
        *problem = std::string(row->name) + ": " + helpTexts.partsMissing;
        return nullptr;
    }
    return row;
}

// A line's setting, checked, to be taken when it is the run's.
struct ConfigEntry {
    const OptionRow* row;
    Command section;
    std::string value;        // as written
    const char* taken;        // "1" or "0" for a switch; null: `value`
    int line;
};

// One "key = value" line of `section`, checked on a scratch record (every line is checked on
// every run, whatever its section).
static bool checkLine(std::vector<ConfigEntry>* entries, Command section, const std::string& line, int number,
                      std::string* problem)
{
    // Only the first '=' divides the line, so "overlay = a=b" has the value "a=b".
    size_t equals = line.find('=');
    if (equals == std::string::npos) {
        *problem = "'" + line + "' is neither KEY = VALUE nor [SECTION]";
        return false;
    }
    std::string key = trimmed(line.substr(0, equals));
    std::string value = trimmed(line.substr(equals + 1));
    // Trimming comes first, so the quotes are the value's ends and the spaces inside them stay.
    // The size test keeps a lone quote from counting as both ends.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    const OptionRow* row = rowOfKey(key, section, problem);
    if (!row) return false;
    // The same setting may stand in [common] and in a command's section; twice in one section is
    // refused, even under a repeated heading.
    for (const ConfigEntry& earlier : *entries)
        if (earlier.section == section && earlier.row == row) {
            *problem = "'" + key + "' is set again (first on line " + std::to_string(earlier.line) + ")";
            return false;
        }
    const char* taken = nullptr;
    if (row->value == VALUE_NONE) {
        taken = switchValue(value);
        if (!taken) {
            *problem = "'" + key + "' is a switch: true or false, not '" + value + "'";
            return false;
        }
    } else if (value.empty()) {
        *problem = "'" + key + "' needs a value (" + row->valueName + ")";
        return false;
    }
    // The row's own parser judges the value, on a record that is thrown away with whatever it
    // took.
    Options scratch{};
    scratch.fromConfig = true;
    if (!row->take(&scratch, row->name, taken ? taken : value.c_str(), problem)) return false;
    entries->push_back(ConfigEntry{row, section, value, taken, number});
    return true;
}

// A checked setting into the run's options, onto the batch's list for each song's render, and
// into the account `vorthane config` gives.
static void takeEntry(Options* options, const ConfigEntry& entry)
{
    // A deque keeps its elements in place as it grows at the end, so the c_str() pointers given to
    // the rows and to passOn stay good; a vector would move the strings.
    std::deque<std::string>* texts = options->texts.get();
    texts->push_back(entry.value);
    const char* text = entry.taken ? entry.taken : texts->back().c_str();
    std::string unused;
    options->fromConfig = true;
    entry.row->take(options, entry.row->name, text, &unused);
    options->fromConfig = false;
    if (entry.row->batchOwn) return;
    // Each song's render reads no config file: it is handed the batch's settings instead. A
    // switch turned off (the command's section over [common]) is a switch not handed on.
    std::vector<const char*>* passOn = &options->passOn;
    if (entry.taken && *entry.taken == '0') {
        // Switches stand in the list as bare names, so the whole entry is compared. Going
        // backwards, an erase moves only entries already looked at.
        for (size_t i = passOn->size(); i-- > 0;)
            if (strcmp((*passOn)[i], entry.row->name) == 0) passOn->erase(passOn->begin() + long(i));
        return;
    }
    texts->push_back(std::string(entry.row->name) + (entry.taken ? "" : "=" + entry.value));
    passOn->push_back(texts->back().c_str());
}

int optionsReadConfig(Options* options, Command command, const char* path, bool required)
{
    struct stat info{};
    // Other failures, such as a folder that may not be entered, go on to the open below, which
    // reports them.
    if (stat(path, &info) != 0 && errno == ENOENT && !required) return HOST_OK;
    // Cleared so that the reason given is the open's own; when the open sets none, EACCES stands
    // in.
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    // Some systems open a folder for reading without complaint, hence the separate test for one.
    if (!file || S_ISDIR(info.st_mode)) {
        const char* reason = S_ISDIR(info.st_mode) ? "it is a folder" : strerror(errno ? errno : EACCES);
        hostError("cannot read the config file '%s': %s (give --config FILE, or --no-config)", path, reason);
        return HOST_USAGE;
    }
    std::vector<ConfigEntry> entries;
    Command section = COMMAND_NONE;
    std::string line;
    for (int number = 1; std::getline(file, line); number++) {
        if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        std::string text = trimmed(line);
        // Only a whole line is a comment: in "size = 1080p # big" the value is "1080p # big".
        if (text.empty() || text[0] == '#' || text[0] == ';') continue;
        std::string problem;
        if (text[0] == '[') {
            std::string name = text.back() == ']' ? trimmed(text.substr(1, text.size() - 2)) : "";
            if (text.back() != ']') problem = "a section is written [NAME], not '" + text + "'";
            else if (!sectionNamed(name, &section))
                problem = "unknown section [" + name + "]; the sections are [common], [render], [snapshot] and [play]";
        } else {
            // Failure is read from `problem`, not from the result, so whatever refuses a line must
            // leave its reason there.
            checkLine(&entries, section, text, number, &problem);
        }
        if (!problem.empty()) {
            hostError("%s:%d: %s", path, number, problem.c_str());
            return HOST_USAGE;
        }
    }
    if (file.bad()) {
        hostError("cannot read the config file '%s': %s", path, strerror(errno));
        return HOST_USAGE;
    }
    // [common]'s settings first, so that the command's own section wins wherever it stands.
    for (const ConfigEntry& entry : entries)
        if (entry.section == COMMAND_NONE) takeEntry(options, entry);
    // The first test matters when `command` is COMMAND_NONE: without it [common] would be taken a
    // second time.
    for (const ConfigEntry& entry : entries)
        if (entry.section != COMMAND_NONE && entry.section == command) takeEntry(options, entry);
    // The account holds the other commands' settings too, [common]'s first and each group in the
    // file's order; a switch written "yes" is shown as "true".
    for (bool common : {true, false})
        for (const ConfigEntry& entry : entries)
            if ((entry.section == COMMAND_NONE) == common)
                options->settings.push_back(OptionSetting{entry.row, entry.section,
                                                          entry.taken ? (*entry.taken == '1' ? "true" : "false") : entry.value,
                                                          std::string(path) + ":" + std::to_string(entry.line)});
    return HOST_OK;
}
