// The config file: where it is looked for, what it sets and what the command line overrides,
// `vorthane config`'s account of each setting, and every way a line of it is refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "option_table.h"
#include "options.h"
#include "test_support.h"

class Config : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = makeScratchFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
        home = folder + "/config-home";
        mkdir(home.c_str(), 0755);
        mkdir((home + "/vorthane").c_str(), 0755);
        file = home + "/vorthane/config";
    }
    void TearDown() override { removeTree(folder); }
    void write(const std::string& path, const std::string& text)
    {
        FILE* out = fopen(path.c_str(), "w");
        ASSERT_NE(out, nullptr) << path;
        fputs(text.c_str(), out);
        fclose(out);
    }
    // The program with this test's config home in place of the scratch one every test has.
    std::string vorthane(const std::string& args) { return "XDG_CONFIG_HOME=" + shellQuoted(home) + " " + vorthaneCommand(args); }
    std::string folder, home, file;
};

// The options parsed from `words`, which hold the text the options point into.
static Options parsedQuietly(std::vector<std::string>& words)
{
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    Options options;
    std::string err = stderrDuring([&] { EXPECT_EQ(optionsParse(&options, int(argv.size()), argv.data()), 0) << words[1]; });
    EXPECT_EQ(err, "");
    return options;
}

static bool sameText(const char* a, const char* b) { return (!a && !b) || (a && b && strcmp(a, b) == 0); }

// The value `vorthane config` shows for `key`, and where it says it came from.
static std::pair<std::string, std::string> shown(const std::string& listing, const std::string& key)
{
    for (const std::string& line : splitLines(listing)) {
        if (line.rfind(key + " = ", 0) != 0) continue;
        size_t hash = line.rfind("  # ");
        std::string value = line.substr(key.size() + 3, hash - key.size() - 3);
        value.erase(value.find_last_not_of(' ') + 1);
        return {value, line.substr(hash + 4)};
    }
    return {"", "(not listed)"};
}

// Defaults, then [common], then the command's section, then the command line: each wins over
// the one before, and `vorthane config` says which gave each setting.
TEST_F(Config, TheCommandLineWinsOverTheFileAndTheFileOverTheDefaults)
{
    write(file, "# settings\n"
                "stats = true\n"
                "\n"
                "[render]\n"
                "  ; a comment, indented\n"
                "size = hd720\n"
                "preset = slow\n"
                "overlay = \"  {artist} - {title}  \"\n"
                "quiet = yes\n"
                "[play]\n"
                "fullscreen = on\n"
                "offset = -40\n"
                "[common]\n"
                "quiet = false\n");
    CommandResult render = runCommand(vorthane("config render --size 1080p --stats"));
    ASSERT_EQ(render.exitCode, 0) << render.err;
    struct Case { const char* key; const char* value; std::string origin; } cases[] = {
        {"size", "1080p", "the command line"},
        {"preset", "slow", file + ":7"},
        {"overlay", "  {artist} - {title}", file + ":8"},   // the quotes keep the spaces at its ends
        {"stats", "true", "the command line"},
        {"quiet", "true", file + ":9"},                    // [render]'s own, though [common] comes later
        {"fps", "60", "default"},
        {"threads", "0", "default"},
    };
    for (const Case& c : cases) {
        auto [value, origin] = shown(render.out, c.key);
        EXPECT_EQ(value, c.value) << c.key << "\n" << render.out;
        EXPECT_EQ(origin, c.origin) << c.key;
    }
    EXPECT_EQ(shown(render.out, "fullscreen").second, "(not listed)") << "play's settings in render's listing";

    CommandResult every = runCommand(vorthane("config"));
    ASSERT_EQ(every.exitCode, 0) << every.err;
    EXPECT_EQ(shown(every.out, "fullscreen"), std::make_pair(std::string("true"), file + ":11"));
    EXPECT_EQ(shown(every.out, "offset"), std::make_pair(std::string("-40"), file + ":12"));
    EXPECT_EQ(shown(every.out, "stats"), std::make_pair(std::string("true"), file + ":2"));
    EXPECT_NE(every.out.find("# the config file: " + file), std::string::npos) << every.out;

    // The same settings as a run takes them.
    Options options;
    std::string argvText[] = {"vorthane", "render", "-o", "x.mp4", "--preset", "fast"};
    char* argv[6];
    for (int i = 0; i < 6; i++) argv[i] = argvText[i].data();
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    ASSERT_EQ(optionsParse(&options, 6, argv), 0);
    setenv("XDG_CONFIG_HOME", (folder + "/none").c_str(), 1);
    EXPECT_EQ(options.video.width, 1280);
    EXPECT_STREQ(options.preset, "fast");
    EXPECT_TRUE(options.stats);
    EXPECT_TRUE(options.quiet);
    EXPECT_STREQ(options.video.overlay, "  {artist} - {title}  ");
}

// Where the file is: XDG_CONFIG_HOME's when it is an absolute path, else HOME's .config;
// --config FILE instead; --no-config none at all, a broken file included.
TEST_F(Config, TheFileIsFoundWhereTheUserKeepsIt)
{
    write(file, "[render]\nsize = 720p\n");
    std::string other = folder + "/other.conf";
    write(other, "[render]\nsize = square\n");
    std::string fakeHome = folder + "/home";
    mkdir(fakeHome.c_str(), 0755);
    mkdir((fakeHome + "/.config").c_str(), 0755);
    mkdir((fakeHome + "/.config/vorthane").c_str(), 0755);
    write(fakeHome + "/.config/vorthane/config", "[render]\nsize = 4k\n");
    std::string program = vorthaneCommand("");
    struct Case { std::string command; const char* size; } cases[] = {
        {vorthane("config render"), "720p"},
        {vorthane("config render --config " + shellQuoted(other)), "square"},
        {vorthane("config render --config=" + shellQuoted(other)), "square"},
        {vorthane("config render --no-config"), "480p"},
        {"HOME=" + shellQuoted(fakeHome) + " XDG_CONFIG_HOME= " + program + "config render", "4k"},
        {"HOME=" + shellQuoted(fakeHome) + " XDG_CONFIG_HOME=relative/dir " + program + "config render", "4k"},
        {"HOME=" + shellQuoted(folder) + " XDG_CONFIG_HOME= " + program + "config render", "480p"},   // none there
    };
    for (const Case& c : cases) {
        CommandResult result = runCommand(c.command);
        ASSERT_EQ(result.exitCode, 0) << c.command << "\n" << result.err;
        EXPECT_EQ(shown(result.out, "size").first, c.size) << c.command;
    }
    write(file, "[render]\nsize = huge\n");
    CommandResult ignored = runCommand(vorthane("config render --no-config"));
    EXPECT_EQ(ignored.exitCode, 0) << ignored.err;
    EXPECT_NE(ignored.out.find("--no-config"), std::string::npos) << ignored.out;
}

// Every line is checked on every run, whatever the command: the first wrong one stops it with
// one line that names the file, the line and what is wrong.
TEST_F(Config, EachBadLineIsRefusedWithItsFileAndLine)
{
    struct Case { const char* text; int line; const char* says; } cases[] = {
        {"[render]\nsize = 1080p\n[nosuch]\n", 3, "unknown section [nosuch]"},
        {"[render\n", 1, "a section is written [NAME]"},
        {"# fine\n\nsizes = 1080p\n", 3, "unknown setting 'sizes'"},
        {"[play]\nsize = 1080p\n", 2, "'size' is a setting of render, not of play; put it under [render]"},
        {"size = 1080p\n", 1, "'size' is a setting of render; put it under [render]"},
        {"[render]\noutput = x.mp4\n", 2, "'output' is not a setting; give --output on the command line"},
        {"[render]\nstart = 10\n", 2, "'start' is not a setting"},
        {"quiet = maybe\n", 1, "'quiet' is a switch: true or false, not 'maybe'"},
        {"[render]\nsize =\n", 2, "'size' needs a value (SIZE)"},
        {"[render]\nsize = 1081x720\n", 2, "--size needs 480p"},
        {"[render]\ncrf = 99\n", 2, "--crf needs a whole number from 0 to 51"},
        {"[play]\noffset = soon\n", 2, "--offset needs milliseconds"},
        {"[render]\nsize = 720p\n\nsize = 1080p\n", 4, "'size' is set again (first on line 2)"},
        {"[render]\njust some words\n", 2, "is neither KEY = VALUE nor [SECTION]"},
    };
    for (const Case& c : cases) {
        write(file, c.text);
        // A render, and play's settings: a bad line of any section stops either before it starts.
        for (const std::string& args : {"render --frames 1 -o " + shellQuoted(folder + "/x.mp4"), std::string("config play")}) {
            CommandResult result = runCommand(vorthane(args));
            EXPECT_EQ(result.exitCode, 1) << c.text;
            ASSERT_EQ(splitLines(result.err).size(), 1u) << c.text << ": " << result.err;
            std::string where = "vorthane: " + file + ":" + std::to_string(c.line) + ": ";
            EXPECT_EQ(result.err.rfind(where, 0), 0u) << c.text << ": " << result.err;
            EXPECT_NE(result.err.find(c.says), std::string::npos) << c.text << ": " << result.err;
        }
        EXPECT_FALSE(fileExists(folder + "/x.mp4"));
    }
    // A file that cannot be read: named on the command line it must be there; the user's own
    // may be missing, but not a folder.
    struct Unreadable { std::string args; const char* says; } unreadable[] = {
        {"config --config " + shellQuoted(folder + "/missing.conf"), "No such file"},
        {"config --config " + shellQuoted(folder), "it is a folder"},
    };
    for (const Unreadable& u : unreadable) {
        CommandResult result = runCommand(vorthane(u.args));
        EXPECT_EQ(result.exitCode, 1) << u.args;
        EXPECT_EQ(splitLines(result.err).size(), 1u) << result.err;
        EXPECT_NE(result.err.find(u.says), std::string::npos) << result.err;
    }
    remove(file.c_str());
    EXPECT_EQ(runCommand(vorthane("config")).exitCode, 0) << "no config file is no error";
    mkdir(file.c_str(), 0755);
    CommandResult folderAsFile = runCommand(vorthane("config"));
    EXPECT_EQ(folderAsFile.exitCode, 1);
    EXPECT_NE(folderAsFile.err.find("it is a folder"), std::string::npos) << folderAsFile.err;
}

// A batch's songs are each rendered by a vorthane of its own: they are handed the batch's
// settings from the file, and read none themselves.
TEST_F(Config, ABatchHandsItsSettingsToEachSongsRender)
{
    write(file, "[render]\nsize = hd720\nfill = navy\n");
    for (const char* name : {"a", "b"}) ASSERT_TRUE(makeSound(folder + "/" + name + ".wav", "0.3*sin(2*PI*220*t)", 44100, 0.5));
    CommandResult batch = runCommand(vorthane("render " + shellQuoted(folder + "/a.wav") + " " + shellQuoted(folder + "/b.wav") +
                                              " --frames 2 -o " + shellQuoted(folder + "/out/{stem}.mp4")));
    ASSERT_EQ(batch.exitCode, 0) << batch.err;
    for (const char* name : {"a", "b"}) {
        auto video = probeFields(folder + "/out/" + name + ".mp4", "-select_streams v:0", "stream=width,height");
        EXPECT_EQ(video["width"], "1280") << name;
        EXPECT_EQ(video["height"], "720") << name;
    }
}

// What `vorthane config` shows as a setting's default is the default a run takes: given as a
// value, each default that is a value leaves every setting as it was.
TEST(ConfigDefaults, TheDefaultShownIsTheDefaultTaken)
{
    int compared = 0;
    for (int i = 0; i < optionCount; i++) {
        const OptionRow* row = &optionTable[i];
        if (!row->setting || !row->fallback || row->fallback[0] == '(') continue;   // "(none)": told, not a value
        for (const char* command : {"render", "snapshot", "play"}) {
            std::vector<std::string> plainWords{"vorthane", command};
            if (std::string(command) != "play") plainWords.insert(plainWords.end(), {"-o", "x.png"});
            if (std::string(command) == "snapshot") plainWords.insert(plainWords.end(), {"--at", "1"});
            Options plain = parsedQuietly(plainWords);
            if (!optionBelongs(row, plain.command)) continue;
            std::vector<std::string> words = plainWords;
            words.push_back(row->name);
            if (row->value != VALUE_NONE) words.push_back(row->fallback);
            else if (strcmp(row->fallback, "false") == 0) words.pop_back();   // a switch's default is its absence
            Options given = parsedQuietly(words);
            const VideoLayout &a = plain.video, &b = given.video;
            EXPECT_TRUE(a.width == b.width && a.height == b.height && a.scale == b.scale && a.fill == b.fill &&
                        a.fillColor == b.fillColor && a.fps == b.fps && sameText(a.overlay, b.overlay) &&
                        a.overlayPlace == b.overlayPlace && a.overlayFontSize == b.overlayFontSize &&
                        a.overlaySeconds == b.overlaySeconds && sameText(a.overlayFont, b.overlayFont))
                << row->name << " " << row->fallback;
            EXPECT_TRUE(sameText(plain.preset, given.preset) && plain.crf == given.crf && plain.threads == given.threads &&
                        plain.pngLevel == given.pngLevel && plain.jobs == given.jobs && plain.offsetMillis == given.offsetMillis &&
                        plain.silenceSeconds == given.silenceSeconds && plain.quiet == given.quiet && plain.stats == given.stats &&
                        plain.fullscreen == given.fullscreen && sameText(plain.modulePath, given.modulePath))
                << row->name << " " << row->fallback;
            compared++;
        }
    }
    EXPECT_GT(compared, 10);
}

// A command's section may turn off a switch [common] turns on, for the run and for what a batch
// hands its songs' renders alike.
TEST_F(Config, ASectionTurnsOffWhatCommonTurnsOn)
{
    write(file, "[common]\nstats = true\nmodule = /opt/vis.so\n[render]\nstats = off\n");
    struct Case { std::vector<std::string> words; bool stats; const char* handedOn; } cases[] = {
        {{"vorthane", "render", "--config", file, "-o", "x.mp4"}, false, "--no-config --module=/opt/vis.so "},
        {{"vorthane", "snapshot", "--config", file, "--at", "1", "-o", "x.png"}, true,
         "--no-config --stats --module=/opt/vis.so --at 1 "},
    };
    for (Case& c : cases) {
        Options options = parsedQuietly(c.words);
        EXPECT_EQ(options.stats, c.stats) << c.words[1];
        EXPECT_STREQ(options.modulePath, "/opt/vis.so") << c.words[1];
        std::string handedOn;
        for (const char* word : options.passOn) handedOn += std::string(word) + " ";
        EXPECT_EQ(handedOn, c.handedOn) << c.words[1];
    }
}
