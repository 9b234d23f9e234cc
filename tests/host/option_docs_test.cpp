// The man page, the bash, zsh and fish completions and each command's --help name exactly the
// options the parser takes: each is read back from what the build made (docs/ of the build
// tree) and from the program, and compared with what the parser accepts, command by command.
// And the completions complete: bash and fish are run on a few lines as a user's shell would.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "option_table.h"
#include "options.h"
#include "test_support.h"

// Reads the option names out of the help text, the man page and the three shell completions with a
// small scanner for each format, and turns each source into a sorted set of names. For every
// command the union of those sets and the parser's own table is then offered to the parser, and
// what it takes is the measure each source must equal. Separate tests run groff and the shells'
// syntax checks on the built files, and a fixture with a scratch folder runs bash and fish to see
// what they offer for a partly typed line. The scanners depend on the exact layout of the
// generated files, so a change of indentation or quoting there has to be matched here.
typedef std::set<std::string> Names;

// The commands whose option lists are compared. The completion of "help" also offers "config",
// which is not compared here.
static const char* const commandNames[] = {"render", "snapshot", "play"};

static std::string docsFile(const std::string& name) { return readFile(std::string(VORTHANE_DOCS_DIR) + "/" + name); }

// Inserts one capture group of every match in the text; a name matched twice is held once, as the
// target is a set.
static void addAll(Names* names, const std::string& text, const std::regex& pattern, int group = 1)
{
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) names->insert((*it)[group]);
}

// The options on `command`'s help page: the lines that begin with one.
static Names helpNames(const char* command)
{
    Names names;
    CommandResult help = runCommand(vorthaneCommand(std::string("help ") + command));
    // This function returns a value, so it cannot use a fatal ASSERT; a failed help run is
    // recorded and the scan goes on.
    EXPECT_EQ(help.exitCode, 0);
    // Exactly two spaces must precede the option, so deeper-indented text that mentions one is
    // passed over. "  -o, --output" gives -o and --output; a line with only a long name leaves the
    // first group unmatched.
    static const std::regex head("^  (-[a-z])?(, )?(--[a-z-]+)");
    for (const std::string& line : splitLines(help.out)) {
        std::smatch match;
        if (!std::regex_search(line, match, head)) continue;
        if (match[1].matched) names.insert(match[1]);
        names.insert(match[3]);
    }
    return names;
}

// The options the man page's OPTIONS lists under `command` and under every command.
static Names manNames(const std::string& page, const char* command)
{
    Names names;
    std::string section;
    bool inOptions = false, afterTp = false;
    // Matches roff's escaped dashes: in "\-\-size" the first "\-" is consumed and the group holds
    // "\-size"; in "\-o" it holds "o". The comma between two names ends a match.
    static const std::regex name(R"(\\-((?:\\-|[a-z])+))");
    for (const std::string& line : splitLines(page)) {
        // Each .SH line switches the scan on or off, so options mentioned in other sections of the
        // page do not count.
        if (line.rfind(".SH ", 0) == 0) inOptions = line == ".SH OPTIONS";
        if (!inOptions) continue;
        // The section is the heading's text up to its colon, or the whole of it when there is
        // none.
        if (line.rfind(".SS ", 0) == 0) section = line.substr(4, line.find_first_of(":", 4) - 4);
        bool ours = section == command || section == "every command";
        // Only a .B line directly after .TP heads an entry; bold text inside a description is not
        // taken for an option.
        if (afterTp && ours && line.rfind(".B ", 0) == 0) {
            // Cuts the line at the first italic mark, so that only the bold part before it is
            // searched for names.
            std::string names_ = line.substr(3, line.find("\\fI") == std::string::npos ? std::string::npos : line.find("\\fI") - 3);
            for (std::sregex_iterator it(names_.begin(), names_.end(), name), end; it != end; ++it) {
                std::string found = (*it)[1];
                // Puts back the dash the pattern consumed and unescapes the rest: "\-size" becomes
                // "-size", then "--size".
                names.insert("-" + std::regex_replace(found, std::regex("\\\\-"), "-"));
            }
        }
        // Set last, so that it tells the next pass what the line before it was.
        afterTp = line == ".TP";
    }
    return names;
}

// Takes the quoted word list of the command's case branch. A branch not found gives an empty set,
// which the comparison with the parser's names then reports.
static Names bashNames(const std::string& script, const char* command)
{
    Names names;
    std::smatch match;
    std::string marker = std::string("\n    ") + command + ") options=\"";
    size_t at = script.find(marker);
    if (at == std::string::npos) return names;
    std::string list = script.substr(at + marker.size(), script.find('"', at + marker.size()) - at - marker.size());
    std::istringstream words(list);
    for (std::string word; words >> word;) names.insert(word);
    return names;
}

// Takes the command's case branch, up to its ";;", and reads the name that opens each quoted
// argument line. The name must be followed by "=", "+" or "[", and the quote must start the line
// after four spaces.
static Names zshNames(const std::string& script, const char* command)
{
    Names names;
    std::string marker = std::string("\n  ") + command + ") _arguments";
    size_t at = script.find(marker);
    if (at == std::string::npos) return names;
    std::string block = script.substr(at, script.find(";;", at) - at);
    addAll(&names, block, std::regex("\n    '(-[a-z]|--[a-z-]+)[=+\\[]"));
    return names;
}

// Works line by line, since each line is read as one option with its own condition. A line without
// a long name is skipped, short name and all.
static Names fishNames(const std::string& script, const char* command)
{
    Names names;
    static const std::regex seen("-n '__fish_seen_subcommand_from ([a-z ]+)'");
    static const std::regex shortName(" -s ([a-z])\\b"), longName(" -l ([a-z-]+)");
    for (const std::string& line : splitLines(script)) {
        std::smatch match;
        if (!std::regex_search(line, match, longName)) continue;
        std::string longFound = match[1];
        std::smatch condition;
        // A line with no such condition holds for every command, so it is kept; one with a
        // condition is kept only if the command is among its words.
        if (std::regex_search(line, condition, seen)) {
            std::istringstream commands(condition[1].str());
            bool ours = false;
            for (std::string word; commands >> word;) ours = ours || word == command;
            if (!ours) continue;
        }
        names.insert("--" + longFound);
        if (std::regex_search(line, match, shortName)) names.insert("-" + match[1].str());
    }
    return names;
}

// What the parser takes for `command` among `candidates`: each given alone (with a value
// after it), and taken unless refused as unknown or as another command's.
static Names parserNames(const char* command, const Names& candidates)
{
    Names names;
    for (const std::string& candidate : candidates) {
        std::string words[] = {"vorthane", command, candidate, "1"};
        char* argv[4];
        // The parser takes mutable char pointers; they point into the words array, which lives
        // until the end of this pass.
        for (int i = 0; i < 4; i++) argv[i] = words[i].data();
        Options options;
        std::string err = stderrDuring([&] { optionsParse(&options, 4, argv); });
        // The verdict rests on the wording of these two messages, not on the parse result: an
        // option refused because "1" is a bad value for it still counts as taken. If the parser's
        // wording changes, this line must follow, or every candidate would pass.
        if (err.find("unknown option") == std::string::npos && err.find("is an option of") == std::string::npos)
            names.insert(candidate);
    }
    return names;
}

// One string per set, in the set's sorted order, so equal sets give equal strings and a failure
// prints both lists in full.
static std::string listed(const Names& names)
{
    std::string out;
    for (const std::string& name : names) out += name + " ";
    return out;
}

TEST(OptionDocs, ManPageCompletionsAndHelpNameWhatTheParserTakes)
{
    std::string man = docsFile("vorthane.1"), bash = docsFile("vorthane.bash"), zsh = docsFile("_vorthane"),
                fish = docsFile("vorthane.fish");
    ASSERT_FALSE(man.empty() || bash.empty() || zsh.empty() || fish.empty()) << "the build made no docs in " VORTHANE_DOCS_DIR;
    for (const char* command : commandNames) {
        Names fromHelp = helpNames(command), fromMan = manNames(man, command), fromBash = bashNames(bash, command),
              fromZsh = zshNames(zsh, command), fromFish = fishNames(fish, command);
        // Every name anything mentions, and every name the parser's table holds, is tried.
        Names candidates = fromHelp;
        for (const Names* names : {&fromMan, &fromBash, &fromZsh, &fromFish}) candidates.insert(names->begin(), names->end());
        // Without the table's names, an option missing from the help, the man page and all
        // completions would never be tried, and its absence would go unnoticed.
        for (int i = 0; i < optionCount; i++) {
            candidates.insert(optionTable[i].name);
            if (optionTable[i].alias) candidates.insert(optionTable[i].alias);
        }
        Names taken = parserNames(command, candidates);
        // Guards against an empty agreement: if the scans and the parser all yielded nothing, the
        // comparisons below would still hold.
        EXPECT_GT(taken.size(), 10u) << command;
        EXPECT_EQ(listed(fromHelp), listed(taken)) << command << ": --help";
        EXPECT_EQ(listed(fromMan), listed(taken)) << command << ": the man page";
        EXPECT_EQ(listed(fromBash), listed(taken)) << command << ": bash";
        EXPECT_EQ(listed(fromZsh), listed(taken)) << command << ": zsh";
        EXPECT_EQ(listed(fromFish), listed(taken)) << command << ": fish";
    }
}

TEST(OptionDocs, ManPageIsWellFormedAndNamesTheVersion)
{
    std::string page = std::string(VORTHANE_DOCS_DIR) + "/vorthane.1";
    CommandResult groff = runCommand("groff -man -ww -z " + shellQuoted(page));
    EXPECT_EQ(groff.exitCode, 0);
    // With -ww groff reports its warnings on stderr, and they need not change the exit code, so
    // silence is checked as well.
    EXPECT_EQ(groff.err, "");
    CommandResult version = runCommand(vorthaneCommand("--version"));
    std::string text = readFile(page);
    EXPECT_NE(text.find("\"" + splitLines(version.out).at(0) + "\""), std::string::npos) << "the man page's .TH names another version";
    for (const char* section : {".SH OPTIONS", ".SH TEMPLATES", ".SH CONFIG FILE", ".SH EXIT STATUS"})
        EXPECT_NE(text.find(section), std::string::npos) << section;
    EXPECT_EQ(text.find('@'), std::string::npos) << "a mark of the template is left";
}

// Each shell reads its completion without a syntax error (the zsh one is otherwise checked only
// for the names it lists).
TEST(OptionDocs, EachShellReadsItsCompletion)
{
    struct Shell { const char* program; const char* check; const char* file; } shells[] = {
        {"bash", "bash -n", "vorthane.bash"}, {"zsh", "zsh -n", "_vorthane"}, {"fish", "fish --no-execute", "vorthane.fish"}};
    for (const Shell& shell : shells) {
        // A shell that is not installed is passed over, and the others are still checked.
        if (runCommand(std::string("command -v ") + shell.program).exitCode != 0) continue;
        CommandResult result = runCommand(std::string(shell.check) + " " + shellQuoted(std::string(VORTHANE_DOCS_DIR) + "/" + shell.file));
        EXPECT_EQ(result.exitCode, 0) << shell.program << ": " << result.err;
        EXPECT_EQ(result.err, "") << shell.program;
    }
}

// Gives each test a folder with one empty file of each kind, so that a completion of file names
// can be seen to offer some and leave out others, such as notes.txt.
class Completion : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = makeScratchFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
        for (const char* name : {"song.flac", "notes.txt", "movie.mp4", "shot.png", "list.m3u"}) fclose(fopen((folder + "/" + name).c_str(), "w"));
    }
    void TearDown() override { removeTree(folder); }
    std::string folder;
};

// bash, as a user's shell completes a line: what _vorthane offers for the last word.
TEST_F(Completion, BashCompletesOptionsValuesAndFilesOfTheirKind)
{
    if (!fileExists("/usr/share/bash-completion/bash_completion")) GTEST_SKIP() << "bash-completion is not installed";
    std::string script = folder + "/complete.sh";
    FILE* file = fopen(script.c_str(), "w");
    // Sets by hand the variables bash fills in at a Tab press. The script's arguments are the
    // words of the line, so for "vorthane render --si" COMP_CWORD is 2, the index of the last
    // word, and the cursor stands at the line's end.
    fprintf(file,
            "source /usr/share/bash-completion/bash_completion\n"
            "source %s/vorthane.bash\n"
            "COMP_WORDS=(\"$@\"); COMP_CWORD=$(( $# - 1 )); COMP_LINE=\"$*\"; COMP_POINT=${#COMP_LINE}\n"
            "_vorthane; printf '%%s\\n' \"${COMPREPLY[@]}\"\n",
            VORTHANE_DOCS_DIR);
    fclose(file);
    // The line reaches the shell unquoted, so '' arrives as an empty last word: the cursor after a
    // space, with nothing typed yet. The expected words are in sorted order.
    struct Case { std::string line; std::vector<std::string> offered; } cases[] = {
        {"vorthane re", {"render"}},
        {"vorthane help ''", {"config", "play", "render", "snapshot"}},
        {"vorthane render --si", {"--size"}},
        {"vorthane render --of", {}},
        {"vorthane play --of", {"--offset"}},
        {"vorthane render --preset s", {"slow", "slower", "superfast"}},
        {"vorthane render --fps ''", {"30", "60"}},
        {"vorthane render --size hd", {"hd1080", "hd720"}},
        {"vorthane render --overlay-place bottom", {"bottom", "bottom-left", "bottom-right"}},
        {"vorthane render -o ''", {"movie.mp4", "shot.png"}},
        {"vorthane snapshot --at 1 -o ''", {"shot.png"}},
        {"vorthane render ''", {"list.m3u", "song.flac"}},
    };
    for (const Case& c : cases) {
        // Runs inside the scratch folder, so file names are completed from the files made there.
        CommandResult result = runCommand("cd " + shellQuoted(folder) + " && bash " + shellQuoted(script) + " " + c.line);
        ASSERT_EQ(result.exitCode, 0) << c.line << ": " << result.err;
        std::vector<std::string> offered;
        // With nothing to offer, printf still prints one blank line; dropping it lets the result
        // equal an empty list.
        for (const std::string& word : splitLines(result.out))
            if (!word.empty()) offered.push_back(word);
        std::sort(offered.begin(), offered.end());
        EXPECT_EQ(offered, c.offered) << c.line;
    }
}

TEST_F(Completion, FishCompletesOptionsAndValues)
{
    if (runCommand("command -v fish").exitCode != 0) GTEST_SKIP() << "fish is not installed";
    // A null means that side is not checked. The trailing space in "vorthane " asks for the next
    // word, not for the end of this one.
    struct Case { const char* line; const char* offered; const char* absent; } cases[] = {
        {"vorthane render --si", "--size", nullptr},
        {"vorthane play --of", "--offset", nullptr},
        {"vorthane render --of", nullptr, "--offset"},
        {"vorthane render --preset ", "superfast", "1080p"},
        {"vorthane ", "snapshot", nullptr},
    };
    for (const Case& c : cases) {
        // The user's own fish configuration is kept out, and complete -C prints what fish would
        // offer for the line. The line stands in single quotes, so a case must not contain one.
        CommandResult result = runCommand("fish --no-config -c " +
                                          shellQuoted(std::string("source ") + VORTHANE_DOCS_DIR + "/vorthane.fish; complete -C '" + c.line + "'"));
        ASSERT_EQ(result.exitCode, 0) << c.line << ": " << result.err;
        if (c.offered) {
            // Looks for the word anywhere in the output, as fish may print a description beside
            // each candidate.
            EXPECT_NE(result.out.find(c.offered), std::string::npos) << c.line << ":\n" << result.out;
        }
        if (c.absent) {
            EXPECT_EQ(result.out.find(c.absent), std::string::npos) << c.line << ":\n" << result.out;
        }
    }
}
