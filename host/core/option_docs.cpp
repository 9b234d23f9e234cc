// vorthane-cli-docs: the man page and the bash, zsh and fish completions, written from the
// options' table, so they name exactly the options the parser takes. The build runs it into
// the build tree (docs/ there); the man page's words around the options are
// docs/man/vorthane.1.in.
//
//   vorthane-cli-docs man OUT TEMPLATE   the man page into OUT, TEMPLATE's @MARKS@ filled in
//   vorthane-cli-docs bash|zsh|fish OUT  that shell's completion
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "batch_plan.h"
#include "name_template.h"
#include "option_table.h"
#include "options.h"
#include "output_sink.h"
#include "platform.h"

// Prints one of four documents made from the option table: a man page, or a completion script for
// bash, zsh or fish. main points standard output at the output file before a writer runs, so the
// writers simply print, and main alone checks for failed writes and removes a file that came out
// wrong. The man page is built in memory from its template and printed whole; the scripts are
// printed piece by piece. rowOf picks the rows for the option lists of the man page, bash and zsh,
// with COMMAND_NONE, absent from this array, standing for the options of every command.
static const Command commands[] = {COMMAND_RENDER, COMMAND_SNAPSHOT, COMMAND_PLAY};

// The rows a command's page lists: its own and every command's, as this build has them.
static bool rowOf(const OptionRow* row, Command command)
{
    if (row->needs & ~helpTexts.parts) return false;
    return command == COMMAND_NONE ? (row->commands & OPTION_EVERY) : optionBelongs(row, command);
}

// "wav flac ..." (without dots) from a list of extensions.
static std::string extensionWords(const char* const* extensions, int count, const char* separator)
{
    std::string words;
    // Entries begin with a dot, which + 1 skips: ".wav" and ".flac" joined by "|" make "wav|flac".
    for (int i = 0; i < count; i++) words += (i ? separator : "") + std::string(extensions[i] + 1);
    return words;
}

static std::string songExtensions(const char* separator)
{
    return extensionWords(audioExtensions, audioExtensionCount, separator) + separator + "m3u" + separator + "m3u8";
}

static std::string outputExtensions(const char* separator)
{
    return extensionWords(videoContainers, videoContainerCount, separator) + separator + "png";
}

// The extensions a shell completes for a kind of file, joined by "|"; empty: any file.
static std::string fileExtensions(OptionFiles files)
{
    // FILES_ANY and FILES_NONE both fall to the empty default, so a caller that must tell them
    // apart tests the kind first.
    switch (files) {
    case FILES_SONG: return songExtensions("|");
    case FILES_OUTPUT: return outputExtensions("|");
    case FILES_PICTURE: return "png";
    case FILES_IMAGE: return "png|jpg|jpeg|webp";
    case FILES_MODULE: return "so|dll";
    case FILES_FONT: return "ttf|otf";
    default: return "";
    }
}

// A row's help cut to its first clause, for the shells' one-line descriptions.
static std::string shortHelp(const OptionRow* row)
{
    std::string help = row->help;
    // npos is the largest size_t, so min picks the cut that exists: "rate (e.g. 60)" is cut before
    // its bracket.
    size_t cut = std::min(help.find_first_of(";:("), help.find(", e.g."));
    if (cut != std::string::npos) help = help.substr(0, cut);
    while (!help.empty() && help.back() == ' ') help.pop_back();
    // Searching back from index 60 cuts at a word's end and leaves at most 60 bytes; with no space
    // there rfind gives npos and the text stays whole.
    if (help.size() > 60) help = help.substr(0, help.rfind(' ', 60));
    return help;
}

// --- The man page -------------------------------------------------------------------------------

static std::string roff(const std::string& text)
{
    std::string out;
    for (char c : text) {
        // Written as a plain '-', the hyphen may be typeset as another character, and an option
        // copied from the page would not work.
        if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else out += c;
    }
    // A line starting with a dot or an apostrophe would be taken as a request; \& prints nothing
    // and keeps it text.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
    return out;
}

// .TP takes the next line as the paragraph's tag, so alias, name and value name must all stay on
// the .B line; the help follows as the body.
static void manRow(std::ostream& out, const OptionRow* row)
{
    out << ".TP\n.B ";
    if (row->alias) out << roff(row->alias) << ", ";
    out << roff(row->name);
    if (row->valueName) out << " \\fI" << roff(row->valueName) << "\\fR";
    out << "\n" << roff(row->help) << (row->setting ? " (a setting)" : "") << "\n";
}

static void manOptions(std::ostream& out)
{
    // Indexed by a row's section, so it must keep the order of the SECTION_ constants; null leaves
    // the heading with the command's name alone.
    static const char* const sectionNames[] = {nullptr, "a video's", "a batch's", nullptr};
    for (Command command : commands) {
        for (int section = SECTION_COMMAND; section < SECTION_EVERY; section++) {
            bool any = false;
            for (int i = 0; i < optionCount; i++) {
                const OptionRow* row = &optionTable[i];
                if (!rowOf(row, command) || (row->commands & OPTION_EVERY) || row->section != section) continue;
                if (!any) {
                    out << ".SS " << optionCommandName(command);
                    if (sectionNames[section]) out << ": " << sectionNames[section];
                    out << "\n";
                }
                any = true;
                manRow(out, row);
            }
        }
    }
    out << ".SS every command\n";
    for (int i = 0; i < optionCount; i++)
        if (rowOf(&optionTable[i], COMMAND_NONE)) manRow(out, &optionTable[i]);
}

static void manTemplateFields(std::ostream& out)
{
    for (int i = 0; i < nameTemplateHelpCount; i++)
        out << ".TP\n.B " << roff(nameTemplateHelp[i].field) << "\n" << roff(nameTemplateHelp[i].meaning) << "\n";
}

static void manConfigKeys(std::ostream& out)
{
    for (Command section : {COMMAND_NONE, COMMAND_RENDER, COMMAND_SNAPSHOT, COMMAND_PLAY}) {
        out << ".TP\n.B [" << (section == COMMAND_NONE ? "common" : optionCommandName(section)) << "]\n";
        std::string keys;
        for (int i = 0; i < optionCount; i++) {
            const OptionRow* row = &optionTable[i];
            bool every = row->commands & OPTION_EVERY;
            bool in = section == COMMAND_NONE ? every : !every && (row->commands & optionCommandBit(section));
            // Without its two dashes "--size" is the key "size"; the config file's reader puts the
            // dashes back before it looks the name up.
            if (in && row->setting) keys += (keys.empty() ? "" : ", ") + std::string(row->name + 2);
        }
        out << roff(keys) << "\n";
    }
}

static int writeMan(const char* templatePath)
{
    std::ifstream file(templatePath);
    if (!file) {
        fprintf(stderr, "vorthane-cli-docs: cannot read %s\n", templatePath);
        return 1;
    }
    std::stringstream text;
    text << file.rdbuf();
    std::string page = text.str();
    // Each name ends in a line break because its writer ends its own last line: the mark's whole
    // line is replaced and no blank line is left.
    struct Mark {
        const char* name;
        void (*write)(std::ostream&);
    } marks[] = {{"@OPTIONS@\n", manOptions}, {"@TEMPLATE_FIELDS@\n", manTemplateFields}, {"@CONFIG_KEYS@\n", manConfigKeys}};
    for (const Mark& mark : marks) {
        size_t at = page.find(mark.name);
        if (at == std::string::npos) {
            fprintf(stderr, "vorthane-cli-docs: %s has no %.*s\n", templatePath, int(strlen(mark.name) - 1), mark.name);
            return 1;
        }
        std::ostringstream made;
        mark.write(made);
        page.replace(at, strlen(mark.name), made.str());
    }
    size_t version = page.find("@VERSION@");
    if (version != std::string::npos) page.replace(version, 9, vorthaneVersionText);
    // Printed as it is, not as a format, since the page may hold % signs.
    fputs(page.c_str(), stdout);
    return 0;
}

// --- bash -----------------------------------------------------------------------------------

static std::string bashFiles(OptionFiles files)
{
    std::string extensions = fileExtensions(files);
    if (extensions.empty()) return "_filedir";
    // One extension is passed bare, as in _filedir png; several need a pattern, '@(so|dll)',
    // quoted so that bash hands it over whole.
    if (extensions.find('|') == std::string::npos) return "_filedir " + extensions;
    return "_filedir '@(" + extensions + ")'";
}

static std::string names(const OptionRow* row, const char* separator)
{
    return row->alias ? std::string(row->alias) + separator + row->name : std::string(row->name);
}

static void writeBash()
{
    // The search stops before cword, so the word still being typed is not taken for the command.
    // -s has _init_completion split "--size=1080p" into prev and cur, so both ways of writing a
    // value reach the same case.
    printf("# bash completion for vorthane, made from its options' table by vorthane-cli-docs bash.\n\n"
           "_vorthane()\n{\n"
           "    local cur prev words cword split\n"
           "    _init_completion -s || return\n"
           "    local command=\"\" i\n"
           "    for ((i = 1; i < cword; i++)); do\n"
           "        case \"${words[i]}\" in\n"
           "        render | snapshot | play | config | help) command=${words[i]}; break ;;\n"
           "        esac\n"
           "    done\n"
           "    # the value of the option before\n"
           "    case \"$command:$prev\" in\n");
    for (int i = 0; i < optionCount; i++) {
        const OptionRow* row = &optionTable[i];
        if (row->value == VALUE_NONE) continue;
        std::string patterns;
        for (Command command : commands)
            if (rowOf(row, command)) {
                for (const char* name : {row->alias, row->name})
                    if (name) patterns += (patterns.empty() ? "" : " | ") + std::string(optionCommandName(command)) + ":" + name;
            }
        if (row->commands & OPTION_EVERY) patterns = std::string("*:") + row->name;
        std::string action = row->words ? "COMPREPLY=($(compgen -W \"" + std::string(row->words) + "\" -- \"$cur\"))"
                             : row->files != FILES_NONE ? bashFiles(row->files)
                                                        : ":";
        // --capture's device is optional: without a known one, the options still complete.
        if (row->value == VALUE_OPTIONAL) action += "; [[ $cur == -* ]] || return";
        // An optional value brought its own return above, taken when the current word does not
        // begin with a dash; a required one returns in any case.
        printf("    %s) %s%s ;;\n", patterns.c_str(), action.c_str(), row->value == VALUE_OPTIONAL ? "" : "; return");
    }
    // $split is true for a word written as option=value: what no case above ended stops here, so
    // its value is not completed as a song.
    printf("    esac\n"
           "    $split && return\n");
    std::string every;
    for (int i = 0; i < optionCount; i++)
        if (rowOf(&optionTable[i], COMMAND_NONE)) every += " " + names(&optionTable[i], " ");
    printf("    local options\n"
           "    case \"$command\" in\n"
           "    \"\") COMPREPLY=($(compgen -W \"render snapshot play config help%s\" -- \"$cur\")); return ;;\n"
           "    help) COMPREPLY=($(compgen -W \"render snapshot play config\" -- \"$cur\")); return ;;\n"
           "    config) options=\"render snapshot play%s\" ;;\n",
           every.c_str(), every.c_str());
    for (Command command : commands) {
        std::string list;
        for (int i = 0; i < optionCount; i++)
            if (rowOf(&optionTable[i], command)) list += (list.empty() ? "" : " ") + names(&optionTable[i], " ");
        printf("    %s) options=\"%s\" ;;\n", optionCommandName(command), list.c_str());
    }
    // config takes command names as plain words, so its list is offered without a dash too; for
    // the other commands a word without one is a song.
    printf("    esac\n"
           "    if [[ $cur == -* || $command == config ]]; then\n"
           "        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
           "        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace\n"
           "    else\n"
           "        %s\n"
           "    fi\n"
           "}\n"
           "complete -F _vorthane vorthane\n",
           bashFiles(FILES_SONG).c_str());
}

// --- zsh ------------------------------------------------------------------------------------

static std::string zshQuoted(const std::string& text)
{
    std::string out;
    for (char c : text) {
        // An apostrophe closes the quoted string, adds an escaped one and opens it again. Brackets
        // and colons divide the parts of an _arguments spec, so in text they need a backslash.
        if (c == '\'') out += "'\\''";
        else if (c == '[' || c == ']' || c == ':') out += std::string("\\") + c;
        else out += c;
    }
    return out;
}

static std::string zshAction(const OptionRow* row)
{
    if (row->words) return "(" + std::string(row->words) + ")";
    if (row->files == FILES_ANY) return "_files";
    std::string extensions = fileExtensions(row->files);
    // A single space tells _arguments that a value is needed but cannot be completed.
    if (extensions.empty()) return " ";
    if (extensions.find('|') == std::string::npos) return "_files -g \"*." + extensions + "\"";
    return "_files -g \"*.(" + extensions + ")\"";
}

// Prints one spec a line, each ending in a backslash, so the caller must print the rest of the
// _arguments command straight after.
static void zshSpecs(Command command)
{
    for (int i = 0; i < optionCount; i++) {
        const OptionRow* row = &optionTable[i];
        if (!rowOf(row, command)) continue;
        std::string help = zshQuoted(shortHelp(row));
        for (const char* name : {row->alias, row->name}) {
            if (!name) continue;
            // The sign after the name says where the value may stand: "=" after an equals sign or
            // as the next word, "+" joined to a short name or as the next word. The "=-" of an
            // optional value accepts the equals sign only, and "::" lets the value be left out.
            bool isLong = name[1] == '-';
            if (row->value == VALUE_NONE) printf("    '%s[%s]' \\\n", name, help.c_str());
            else if (row->value == VALUE_OPTIONAL)
                printf("    '%s=-[%s]::%s:%s' \\\n", name, help.c_str(), row->valueName, zshQuoted(zshAction(row)).c_str());
            else
                printf("    '%s%s[%s]:%s:%s' \\\n", name, isLong ? "=" : "+", help.c_str(), row->valueName,
                       zshQuoted(zshAction(row)).c_str());
        }
    }
}

static void writeZsh()
{
    printf("#compdef vorthane\n"
           "# zsh completion for vorthane, made from its options' table by vorthane-cli-docs zsh.\n\n"
           "_vorthane() {\n"
           "  local -a commands\n"
           "  commands=(\n"
           "    'render:the song as a video or a PNG sequence'\n"
           "    'snapshot:one picture at a moment of the song'\n"
           "    'play:live, in a window with the sound'\n"
           "    'config:the settings in force and where each came from'\n"
           "    'help:every option of a command'\n"
           "  )\n"
           "  if (( CURRENT == 2 )); then\n"
           "    _describe -t commands command commands\n"
           "    [[ $PREFIX == -* ]] && _arguments \\\n");
    zshSpecs(COMMAND_NONE);
    // Dropping the program's name makes the command the first word, as _arguments expects; CURRENT
    // goes down with it to stay on the word being typed.
    printf("      && return\n"
           "    return\n"
           "  fi\n"
           "  local command=$words[2]\n"
           "  shift words; (( CURRENT-- ))\n"
           "  case $command in\n"
           "  help) _values command render snapshot play config ;;\n"
           "  config) _arguments -S '1::command:(render snapshot play)' \\\n");
    zshSpecs(COMMAND_NONE);
    printf("    ;;\n");
    for (Command command : commands) {
        printf("  %s) _arguments -S \\\n", optionCommandName(command));
        zshSpecs(command);
        printf("    '*:song:_files -g \"*.(%s)\"' ;;\n", songExtensions("|").c_str());
    }
    printf("  esac\n"
           "}\n\n"
           "_vorthane \"$@\"\n");
}

// --- fish -----------------------------------------------------------------------------------

static std::string fishQuoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        // Inside single quotes fish knows only these two escapes.
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

static void writeFish()
{
    // The first -f turns file names off everywhere; the last line's -F brings them back for the
    // commands that take a song.
    printf("# fish completion for vorthane, made from its options' table by vorthane-cli-docs fish.\n\n"
           "complete -c vorthane -f\n"
           "complete -c vorthane -n __fish_use_subcommand -a render -d 'the song as a video or a PNG sequence'\n"
           "complete -c vorthane -n __fish_use_subcommand -a snapshot -d 'one picture at a moment of the song'\n"
           "complete -c vorthane -n __fish_use_subcommand -a play -d 'live, in a window with the sound'\n"
           "complete -c vorthane -n __fish_use_subcommand -a config -d 'the settings in force'\n"
           "complete -c vorthane -n __fish_use_subcommand -a help -d 'every option of a command'\n"
           "complete -c vorthane -n '__fish_seen_subcommand_from help config' -a 'render snapshot play'\n"
           "complete -c vorthane -n '__fish_seen_subcommand_from render snapshot play' -F\n");
    for (int i = 0; i < optionCount; i++) {
        const OptionRow* row = &optionTable[i];
        if (row->needs & ~helpTexts.parts) continue;
        std::string condition;
        if (!(row->commands & OPTION_EVERY)) {
            condition = "__fish_seen_subcommand_from";
            for (Command command : commands)
                if (row->commands & optionCommandBit(command)) condition += std::string(" ") + optionCommandName(command);
        }
        std::string line = "complete -c vorthane";
        if (!condition.empty()) line += " -n " + fishQuoted(condition);
        // fish wants names without dashes: "-o" would become -s o, and "--size" becomes -l size.
        if (row->alias) line += std::string(" -s ") + (row->alias + 1);
        line += std::string(" -l ") + (row->name + 2);
        // -r asks for a value and -F allows files for it; -x asks for one and offers no files. An
        // optional value gets neither, or fish would insist on it.
        if (row->value == VALUE_REQUIRED) line += row->files != FILES_NONE ? " -r -F" : " -x";
        if (row->words) line += " -a " + fishQuoted(row->words);
        line += " -d " + fishQuoted(shortHelp(row));
        printf("%s\n", line.c_str());
    }
}

int main(int argc, char** argv)
{
    const char* kind = argc > 2 ? argv[1] : "";
    bool known = (strcmp(kind, "man") == 0 && argc == 4) || strcmp(kind, "bash") == 0 || strcmp(kind, "zsh") == 0 ||
                 strcmp(kind, "fish") == 0;
    if (!known) {
        fprintf(stderr, "usage: vorthane-cli-docs man OUT TEMPLATE | bash OUT | zsh OUT | fish OUT\n");
        return 1;
    }
    if (!freopen(argv[2], "w", stdout)) {
        fprintf(stderr, "vorthane-cli-docs: cannot write %s\n", argv[2]);
        return 1;
    }
    int status = 0;
    if (strcmp(kind, "man") == 0) status = writeMan(argv[3]);
    else if (strcmp(kind, "bash") == 0) writeBash();
    else if (strcmp(kind, "zsh") == 0) writeZsh();
    else writeFish();
    // Output is buffered, so a full disk may show only at the flush; ferror tells of a write that
    // failed earlier.
    if (fflush(stdout) != 0 || ferror(stdout)) status = 1;
    // A half-written file would look up to date to a build that goes by file times.
    if (status != 0) remove(argv[2]);
    return status;
}
