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
    const OptionRow* row = section == COMMAND_NONE ? nullptr : optionFind(name.c_str(), section);
    if (section == COMMAND_NONE && (any->commands & OPTION_EVERY)) row = any;
    if (!row) {
        unsigned commands = 0;
        for (int i = 0; i < optionCount; i++)
            if (strcmp(optionTable[i].name, name.c_str()) == 0) commands |= optionTable[i].commands;
        std::string where = optionCommandsNamed(commands);
        *problem = "'" + key + "' is a setting of " + where + (section == COMMAND_NONE ? "" : ", not of " + std::string(optionCommandName(section))) +
                   "; put it under [" + where.substr(0, where.find_first_of(" ,")) + "]";
        return nullptr;
    }
    if (!row->setting) {
        *problem = "'" + key + "' is not a setting; give " + row->name + " on the command line";
        return nullptr;
    }
    if (row->needs & ~helpTexts.parts) {
        *problem = std::string(row->name) + ": " + helpTexts.partsMissing;
        return nullptr;
    }
    return row;
}

struct ConfigRead {
    Options* options;
    Command command;          // the run's: its section and [common] are taken, the rest checked
    std::string path;
    std::vector<std::pair<std::string, int>> seen;   // section/key and the line that set it
};

// One "key = value" line of `section`: checked, noted, and taken when it is the run's.
static bool takeLine(ConfigRead* read, Command section, const std::string& line, int number, std::string* problem)
{
    size_t equals = line.find('=');
    if (equals == std::string::npos) {
        *problem = "'" + line + "' is neither KEY = VALUE nor [SECTION]";
        return false;
    }
    std::string key = trimmed(line.substr(0, equals));
    std::string value = trimmed(line.substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    const OptionRow* row = rowOfKey(key, section, problem);
    if (!row) return false;
    std::string sectionKey = std::to_string(section) + "/" + key;
    for (const auto& earlier : read->seen)
        if (earlier.first == sectionKey) {
            *problem = "'" + key + "' is set again (first on line " + std::to_string(earlier.second) + ")";
            return false;
        }
    read->seen.push_back({sectionKey, number});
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
    // The run's own settings are taken into its options; the others into a scratch record,
    // so that every line is checked on every run.
    bool runs = section == COMMAND_NONE || section == read->command;
    Options* options = read->options;
    Options scratch{};
    Options* into = runs ? options : &scratch;
    std::deque<std::string>* texts = options->texts.get();
    texts->push_back(value);
    const char* text = taken ? taken : texts->back().c_str();
    into->fromConfig = true;
    bool took = row->take(into, row->name, text, problem);
    into->fromConfig = false;
    if (!took) return false;
    options->settings.push_back(OptionSetting{row, section, taken ? (*taken == '1' ? "true" : "false") : value,
                                              read->path + ":" + std::to_string(number)});
    if (runs && !row->batchOwn && !(taken && *taken == '0')) {
        // Each song's render reads no config file: it is handed the batch's settings instead.
        texts->push_back(std::string(row->name) + (taken ? "" : "=" + value));
        options->passOn.push_back(texts->back().c_str());
    }
    return true;
}

int optionsReadConfig(Options* options, Command command, const char* path, bool required)
{
    struct stat info{};
    if (stat(path, &info) != 0 && errno == ENOENT && !required) return HOST_OK;
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    if (!file || S_ISDIR(info.st_mode)) {
        const char* reason = S_ISDIR(info.st_mode) ? "it is a folder" : strerror(errno ? errno : EACCES);
        hostError("cannot read the config file '%s': %s (give --config FILE, or --no-config)", path, reason);
        return HOST_USAGE;
    }
    ConfigRead read{options, command, path, {}};
    Command section = COMMAND_NONE;
    std::string line;
    for (int number = 1; std::getline(file, line); number++) {
        if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        std::string text = trimmed(line);
        if (text.empty() || text[0] == '#' || text[0] == ';') continue;
        std::string problem;
        if (text[0] == '[') {
            std::string name = text.back() == ']' ? trimmed(text.substr(1, text.size() - 2)) : "";
            if (text.back() != ']') problem = "a section is written [NAME], not '" + text + "'";
            else if (!sectionNamed(name, &section))
                problem = "unknown section [" + name + "]; the sections are [common], [render], [snapshot] and [play]";
        } else {
            takeLine(&read, section, text, number, &problem);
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
    return HOST_OK;
}
