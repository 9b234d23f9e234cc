// Batch renders: the output name template (a table, in-process), the songs a folder and a
// playlist name, and the program run on several songs: a failed song in the middle, skip and
// overwrite, a playlist with relative paths run from elsewhere, and Ctrl-C stopping the batch.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "batch_plan.h"
#include "host_status.h"
#include "test_support.h"

// Tests batch renders at three levels: the naming and listing functions called in-process, the
// built program run through a shell with its exit code, output and files checked, and the program
// spawned directly so that signals can be sent to it. The fixture gives each test a scratch folder
// of its own, and the paths a test uses are built from it. Songs that must render are made as real
// sound; where only the name or a failure matters, a text file stands in. The two signal tests
// watch the output folder for the renders' temporaries to know when work is under way, and only
// then send the signal.
extern char** environ;

// Only the program's path is quoted here. `args` reaches the shell as written, so callers quote
// each path and pattern themselves, and may put `cd ... &&` or `timeout 60` in front of the
// result.
static std::string vorthane(const std::string& args) { return shellQuoted(vorthaneProgram()) + " " + args; }

class Batch : public ::testing::Test {
protected:
    // The running test's name is part of the folder's name, so two tests of this suite never work
    // in the same folder.
    void SetUp() override { folder = makeScratchFolder(std::string("batch-") + ::testing::UnitTest::GetInstance()->current_test_info()->name()); }
    void TearDown() override { removeTree(folder); }
    // A short stereo song, with tags when given ("-metadata title=...").
    void makeSong(const std::string& path, const std::string& tags = "")
    {
        // The two expressions around `|` are the two channels, for one second at 44100 Hz. A
        // failed ASSERT in a helper returns from the helper only: the calling test is marked
        // failed but goes on.
        ASSERT_TRUE(makeSound(path, "0.4*sin(2*PI*440*t)|0.4*sin(2*PI*660*t)", 44100, 1.0, tags));
    }
    void makeJunk(const std::string& path)
    {
        FILE* file = fopen(path.c_str(), "w");
        fputs("these are words, not sound\n", file);
        fclose(file);
    }
    std::string folder;
};

static BatchSong songAt(const std::string& path, const std::string& title = "", const std::string& artist = "")
{
    // The initialiser is positional, so it must follow the order of BatchSong's fields. The zeroed
    // tags leave the album and the stem empty, which the tests below count on: `{album}` falls
    // back to "Unknown Album", and `{stem}` has to come from the path.
    BatchSong song{path, "", SongTags{}, -1, ""};
    // snprintf cuts a value that does not fit the fixed array and still ends it with a zero byte.
    snprintf(song.tags.title, sizeof song.tags.title, "%s", title.c_str());
    snprintf(song.tags.artist, sizeof song.tags.artist, "%s", artist.c_str());
    return song;
}

// Tells whether a file was replaced, which its name and size cannot. A new file put in the place
// of one that still exists has another inode number, even with the same bytes. 0 means there is no
// such file.
static ino_t inodeOf(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// No render's temporary (NAME.partPID); an interrupted render's partial file is no temporary.
static bool noTemporaries(const std::string& folder)
{
    // ".partial" itself starts with ".part", so the first search also finds "a.partial.mp4"; the
    // second one lets that name through.
    for (const std::string& name : listFolder(folder))
        if (name.find(".part") != std::string::npos && name.find(".partial.") == std::string::npos) return false;
    return true;
}

TEST(BatchTemplate, NamesFillAndValuesNeverChangeTheFolder)
{
    struct Case {
        const char* pattern;
        const char* song;
        const char* title;
        const char* artist;
        // `{n}` is padded with zeros to as many digits as `count` has: 3 of 12 gives "03", 7 of 7
        // gives "7", 42 of 100 gives "042".
        int number, count;
        const char* expected;
    };
    // How "../../etc/passwd" becomes "___.._etc_passwd": the two leading dots and each slash turn
    // into underscores, while the later ".." stays, harmless once no slash is beside it. Spaces at
    // both ends and dots at the end are dropped, and a value with nothing left becomes "_". An
    // empty title falls back to the song's stem, an empty artist to "Unknown Artist".
    const Case cases[] = {
        {"videos/{stem}.mp4", "music/01 Intro.flac", "", "", 1, 3, "videos/01 Intro.mp4"},
        {"videos/{stem}.mp4", "music/archive.tar.gz", "", "", 1, 1, "videos/archive.tar.mp4"},
        {"v/{n} {title}.mp4", "a.flac", "Night Drive", "", 3, 12, "v/03 Night Drive.mp4"},
        {"v/{n}.mp4", "a.flac", "", "", 7, 7, "v/7.mp4"},
        {"v/{n}.mp4", "a.flac", "", "", 42, 100, "v/042.mp4"},
        {"v/{title}.mp4", "music/untitled.ogg", "", "", 1, 1, "v/untitled.mp4"},
        {"v/{artist} - {title}.mp4", "a.flac", "Song", "", 1, 1, "v/Unknown Artist - Song.mp4"},
        {"v/{album}.mp4", "a.flac", "", "", 1, 1, "v/Unknown Album.mp4"},
        // Outside input must not change where files go: no folder, no way up, no hidden file.
        {"v/{title}.mp4", "a.flac", "../../etc/passwd", "", 1, 1, "v/___.._etc_passwd.mp4"},
        {"v/{title}.mp4", "a.flac", "..", "", 1, 1, "v/__.mp4"},
        {"v/{title}/f.mp4", "a.flac", ".", "", 1, 1, "v/_/f.mp4"},
        {"v/{artist}/{title}.mp4", "a.flac", "/abs", "a/b", 1, 1, "v/a_b/_abs.mp4"},
        {"v/{title}.mp4", "a.flac", "AC\\DC: <Live?> \"*|*\"", "", 1, 1, "v/AC_DC_ _Live__ _____.mp4"},
        // '%' would turn a name into an image sequence's pattern.
        {"v/{title}.mp4", "a.flac", "100% Pure %05d", "", 1, 1, "v/100_ Pure _05d.mp4"},
        {"v/{title}.mp4", "a.flac", "tab\there\nnewline", "", 1, 1, "v/tab_here_newline.mp4"},
        {"v/{title}.mp4", "a.flac", "  trailing dots... ", "", 1, 1, "v/trailing dots.mp4"},
        {"v/{title}.mp4", "a.flac", "   ", "", 1, 1, "v/_.mp4"},
        {"v/{stem}-{stem}.mp4", "x/.hidden.flac", "", "", 1, 1, "v/_hidden-_hidden.mp4"},
    };
    for (const Case& c : cases) {
        BatchSong song = songAt(c.song, c.title, c.artist);
        EXPECT_EQ(outputTemplateFill(c.pattern, &song, c.number, c.count), c.expected) << c.pattern << " / " << c.title;
    }
}

// {stem} names a batch's outputs and shows in a video's text: one stem for both.
TEST(BatchTemplate, StemIsTheSongsOwnStem)
{
    // Only the last extension goes ("archive.tar.gz" keeps "archive.tar"), a leading dot starts a
    // name and not an extension, and a dot in a folder's name does not count. A path that ends in
    // a slash has an empty stem.
    struct Case {
        const char* path;
        const char* stem;
    } cases[] = {
        {"music/Song One.flac", "Song One"}, {"archive.tar.gz", "archive.tar"}, {"x/.hidden", ".hidden"},
        {"a.b/noext", "noext"}, {"folder/", ""}, {"/abs/01. Intro.mp3", "01. Intro"},
    };
    for (const Case& c : cases) {
        SongTags tags{};
        songTagsSetStem(&tags, c.path);
        EXPECT_STREQ(tags.stem, c.stem) << c.path;
        BatchSong song = songAt(c.path);
        // The tag keeps the stem as it is, for showing, while the template makes it fit for a file
        // name: ".hidden" stays ".hidden" in the tag but is "_hidden" in the output's name. Hence
        // the expected value goes through fileNameSafe.
        EXPECT_EQ(outputTemplateFill("{stem}", &song, 1, 1), fileNameSafe(c.stem)) << c.path;
    }
}

TEST(BatchTemplate, LongValuesAreCutOnACharacterBoundary)
{
    std::string title;
    for (int i = 0; i < 100; i++) title += "\xC3\xA9";   // é, two bytes each
    std::string safe = fileNameSafe(title);
    // 200 bytes go in, and the limit of 120 counts bytes, not characters. The lower bound makes
    // sure that the cut takes no more than it has to: backing up to a boundary costs less than one
    // character.
    EXPECT_LE(safe.size(), 120u);
    EXPECT_GE(safe.size(), 118u);
    EXPECT_EQ(safe.size() % 2, 0u) << "a character was cut in half";
    EXPECT_EQ(safe.find('/'), std::string::npos);
}

TEST(BatchTemplate, UnknownNamesAndOpenBracesAreRefused)
{
    // The accepted pattern uses the five known names at once. The refused ones break one rule
    // each: a name that is not known, a brace never closed, and an empty name.
    EXPECT_EQ(outputTemplateCheck("v/{stem}-{n}-{title}-{artist}-{album}.mp4"), HOST_OK);
    EXPECT_EQ(outputTemplateCheck("v/{year}.mp4"), HOST_USAGE);
    EXPECT_EQ(outputTemplateCheck("v/{stem.mp4"), HOST_USAGE);
    EXPECT_EQ(outputTemplateCheck("v/{}.mp4"), HOST_USAGE);
}

TEST(BatchTemplate, BracesDoubledAreBracesAndAFilledNameReadsBackAsItself)
{
    // `literal` is null for the rows that count as templates, as they have no fixed name to
    // compare. In "{{{stem}}}" the outer pairs are literal braces around a real field, so it is
    // still a template.
    struct Case { const char* output; bool isTemplate; const char* literal; } cases[] = {
        {"v/{stem}.mp4", true, nullptr},
        {"v/{stem.mp4", true, nullptr},   // refused as a template, never written
        {"v/plain.mp4", false, "v/plain.mp4"},
        {"v/{{stem}}.mp4", false, "v/{stem}.mp4"},
        {"v/a}}b{{c.mp4", false, "v/a}b{c.mp4"},
        {"v/{{{stem}}}.mp4", true, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nameTemplateHasFields(c.output), c.isTemplate) << c.output;
        if (c.literal) {
            EXPECT_EQ(nameTemplateLiteral(c.output), c.literal) << c.output;
        }
    }
    // What a batch hands a song's render: never a template, and the very name it filled in.
    for (const char* name : {"out/{title}.mp4", "out/{{x}}.mp4", "out/}{.mp4", "out/_{pts} {live}.mp4", "out/a.mp4"}) {
        // Without the escaping, "out/{{x}}.mp4" would be read back as "out/{x}.mp4", another file,
        // and "out/{title}.mp4" would be filled in a second time.
        std::string escaped = nameTemplateEscaped(name);
        EXPECT_FALSE(nameTemplateHasFields(escaped.c_str())) << name;
        EXPECT_EQ(nameTemplateLiteral(escaped.c_str()), name);
    }
}

TEST_F(Batch, FolderListsItsAudioFilesInNumberOrder)
{
    // In plain text order "track 10" would come before "track 2". The listing goes by name alone:
    // the words inside these files do not keep them out, and ".WAV" counts like ".wav".
    for (const char* name : {"track 10.flac", "track 2.mp3", "track 1.WAV", "cover.jpg", ".hidden.flac", "notes.txt"}) makeJunk(folder + "/" + name);
    mkdir((folder + "/sub.flac").c_str(), 0755);   // a folder, even with an audio name, is not a song
    std::vector<BatchSong> songs;
    ASSERT_EQ(batchListSongs({folder.c_str()}, &songs), HOST_OK);
    std::vector<std::string> paths;
    for (const BatchSong& song : songs) paths.push_back(song.path);
    EXPECT_EQ(paths, (std::vector<std::string>{folder + "/track 1.WAV", folder + "/track 2.mp3", folder + "/track 10.flac"}));

    std::string empty = folder + "/nothing";
    mkdir(empty.c_str(), 0755);
    // A folder without songs is an error, not a batch of nothing that succeeds. Only the status is
    // checked here; `songs` is not looked at again.
    EXPECT_EQ(batchListSongs({empty.c_str()}, &songs), HOST_BAD_INPUT);
}

TEST_F(Batch, PlaylistEntriesResolveFromThePlaylistsFolder)
{
    std::string lists = folder + "/lists", music = folder + "/music";
    mkdir(lists.c_str(), 0755);
    mkdir(music.c_str(), 0755);
    for (const char* name : {"one.flac", "two words.flac", "three.flac"}) makeJunk(music + "/" + name);
    std::string playlist = lists + "/mix.m3u8";
    FILE* file = fopen(playlist.c_str(), "w");
    fprintf(file, "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:123,Artist - One\r\n../music/one.flac\r\n\r\n  # a comment\n"
                  "file://%s/two%%20words.flac\n%s/three.flac\n../music/gone.flac\nhttp://radio.example/stream\n",
            music.c_str(), music.c_str());
    fclose(file);
    std::vector<BatchSong> songs;
    ASSERT_EQ(batchListSongs({playlist.c_str()}, &songs), HOST_OK);
    // The missing file and the web address stay in the list with a `problem` instead of being
    // dropped, so the songs after a bad entry keep their numbers and the batch can report it.
    ASSERT_EQ(songs.size(), 5u);
    // The entry is joined to the playlist's folder as text; the ".." is not folded away.
    EXPECT_EQ(songs[0].path, lists + "/../music/one.flac");
    EXPECT_EQ(songs[0].problem, "");
    EXPECT_EQ(songs[1].path, music + "/two words.flac");
    EXPECT_EQ(songs[1].problem, "");
    EXPECT_EQ(songs[2].path, music + "/three.flac");
    EXPECT_NE(songs[3].problem.find("no such file (line 8 of"), std::string::npos) << songs[3].problem;
    EXPECT_NE(songs[4].problem.find("not a file"), std::string::npos) << songs[4].problem;

    FILE* blank = fopen((lists + "/blank.m3u").c_str(), "w");
    fputs("#EXTM3U\n# nothing here\n", blank);
    fclose(blank);
    EXPECT_EQ(batchListSongs({(lists + "/blank.m3u").c_str()}, &songs), HOST_BAD_INPUT);
}

TEST_F(Batch, AFailedSongInTheMiddleLeavesTheOthersWrittenAndIsNamed)
{
    makeSong(folder + "/a.wav");
    makeJunk(folder + "/b.wav");
    makeSong(folder + "/c.wav");
    // The test does not create this folder; the program has to make it for its outputs.
    std::string videos = folder + "/out";
    CommandResult result = runCommand(vorthane("render " + shellQuoted(folder + "/a.wav") + " " + shellQuoted(folder + "/b.wav") +
                                               " " + shellQuoted(folder + "/c.wav") + " --frames 20 --jobs 2 -o " +
                                               shellQuoted(videos + "/{n}-{stem}.mp4")));
    EXPECT_EQ(result.exitCode, HOST_SOME_FAILED) << result.out << result.err;
    // The numbers come from the order of the arguments: c.wav stays number 3 although number 2
    // made no file. With three songs `{n}` has one digit.
    EXPECT_GT(readFile(videos + "/1-a.mp4").size(), 1000u);
    EXPECT_GT(readFile(videos + "/3-c.mp4").size(), 1000u);
    EXPECT_FALSE(fileExists(videos + "/2-b.mp4"));
    EXPECT_TRUE(noTemporaries(videos));
    // One line a song; the failure's line gives the render's own reason.
    int songLines = 0;
    for (const std::string& line : splitLines(result.out)) {
        if (line.find("vorthane: [") != 0) continue;
        songLines++;
        // Two jobs may finish in either order, so the failed song's line is found by its number
        // and not by its place in the output.
        if (line.find("[2/3]") != std::string::npos) {
            EXPECT_NE(line.find("FAILED"), std::string::npos) << line;
            EXPECT_NE(line.find("b.wav"), std::string::npos) << line;
            EXPECT_NE(line.find("not an audio file"), std::string::npos) << line;
        } else {
            EXPECT_NE(line.find("rendered"), std::string::npos) << line;
        }
    }
    // Without this count the loop above would pass on an output that has no song lines.
    EXPECT_EQ(songLines, 3) << result.out;
    EXPECT_NE(result.out.find("2 rendered, 0 skipped, 1 failed (failed: 2 b.wav)"), std::string::npos) << result.out;
    EXPECT_EQ(keyValue(result.out, "batch"), "end");
    EXPECT_EQ(keyValue(result.out, "failed"), "1");
}

TEST_F(Batch, ExistingOutputsAreSkippedUnlessOverwrite)
{
    std::string music = folder + "/music";
    mkdir(music.c_str(), 0755);
    makeSong(music + "/one.flac", "-metadata title=First -metadata artist=Band");
    // "../Second" must stay inside the artist's folder: two dots and a slash become three
    // underscores, the "___Second.mp4" expected below.
    makeSong(music + "/two.flac", "-metadata title=../Second -metadata artist=Band");
    std::string pattern = shellQuoted(folder + "/videos/{artist}/{title}.mp4");
    std::string first = folder + "/videos/Band/First.mp4", second = folder + "/videos/Band/___Second.mp4";

    CommandResult made = runCommand(vorthane("render " + shellQuoted(music) + " --frames 10 -o " + pattern));
    ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
    ASSERT_TRUE(fileExists(first));
    ASSERT_TRUE(fileExists(second));
    // Both songs have the same artist, so "Band" is the one entry to expect here.
    EXPECT_EQ(listFolder(folder + "/videos").size(), 1u) << "a tag made a folder of its own";
    ino_t firstInode = inodeOf(first), secondInode = inodeOf(second);

    CommandResult skipped = runCommand(vorthane("render " + shellQuoted(music) + " --frames 10 -o " + pattern));
    // A batch with nothing left to do has succeeded: skipped songs are not failures.
    EXPECT_EQ(skipped.exitCode, 0) << skipped.out << skipped.err;
    EXPECT_NE(skipped.out.find("0 rendered, 2 skipped, 0 failed"), std::string::npos) << skipped.out;
    EXPECT_EQ(inodeOf(first), firstInode);
    EXPECT_EQ(inodeOf(second), secondInode);

    // With one output gone, the next run has one song to make and one to skip, which shows that
    // the choice is made song by song.
    unlink(second.c_str());
    CommandResult partly = runCommand(vorthane("render " + shellQuoted(music) + " --frames 10 -o " + pattern));
    EXPECT_EQ(partly.exitCode, 0);
    EXPECT_NE(partly.out.find("1 rendered, 1 skipped, 0 failed"), std::string::npos) << partly.out;

    CommandResult again = runCommand(vorthane("render " + shellQuoted(music) + " --frames 10 --overwrite -o " + pattern));
    EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
    EXPECT_NE(again.out.find("2 rendered, 0 skipped, 0 failed"), std::string::npos) << again.out;
    EXPECT_NE(inodeOf(first), firstInode) << "--overwrite left the old file";
}

TEST_F(Batch, PlaylistWithRelativePathsRendersFromAnotherFolder)
{
    std::string lists = folder + "/lists", music = folder + "/music", elsewhere = folder + "/elsewhere";
    for (const std::string& dir : {lists, music, elsewhere}) mkdir(dir.c_str(), 0755);
    makeSong(music + "/one.flac");
    makeSong(music + "/two.flac");
    FILE* file = fopen((lists + "/set.m3u").c_str(), "w");
    fputs("#EXTM3U\n../music/one.flac\n../music/missing.flac\n../music/two.flac\n", file);
    fclose(file);
    // Three starting points are at play: the playlist's path and the output pattern start from
    // `elsewhere`, where the program runs, while the playlist's entries start from the playlist's
    // own folder.
    CommandResult result = runCommand("cd " + shellQuoted(elsewhere) + " && " +
                                      vorthane("render ../lists/set.m3u --frames 10 -o 'v/{n} {stem}.mp4'"));
    EXPECT_EQ(result.exitCode, HOST_SOME_FAILED) << result.out << result.err;
    EXPECT_TRUE(fileExists(elsewhere + "/v/1 one.mp4"));
    EXPECT_TRUE(fileExists(elsewhere + "/v/3 two.mp4"));
    EXPECT_NE(result.out.find("[2/3] ../lists/../music/missing.flac: FAILED: no such file (line 3 of ../lists/set.m3u)"),
              std::string::npos) << result.out;
}

TEST_F(Batch, SeveralSongsNeedATemplateAndTheSameOutputTwiceIsRefused)
{
    makeSong(folder + "/a.wav");
    // The folder holds a single song, and a plain output name is refused all the same: naming a
    // folder is enough to need a template.
    CommandResult plain = runCommand(vorthane("render " + shellQuoted(folder) + " -o x.mp4"));
    EXPECT_EQ(plain.exitCode, HOST_USAGE);
    EXPECT_NE(plain.err.find("output name template"), std::string::npos) << plain.err;
    CommandResult unknown = runCommand(vorthane("render " + shellQuoted(folder) + " -o '{year}.mp4'"));
    EXPECT_EQ(unknown.exitCode, HOST_USAGE);
    EXPECT_NE(unknown.err.find("{year}"), std::string::npos) << unknown.err;
    // The template's field is valid here; it is the .avi ending that is refused.
    CommandResult wrongKind = runCommand(vorthane("render " + shellQuoted(folder) + " -o '" + folder + "/{stem}.avi'"));
    EXPECT_EQ(wrongKind.exitCode, HOST_USAGE) << wrongKind.err;

    // The same song twice would write one file twice: the second is a failure that says so.
    std::string song = shellQuoted(folder + "/a.wav");
    CommandResult twice = runCommand(vorthane("render " + song + " " + song + " --frames 5 -o " + shellQuoted(folder + "/v/{stem}.mp4")));
    EXPECT_EQ(twice.exitCode, HOST_SOME_FAILED) << twice.out << twice.err;
    EXPECT_TRUE(fileExists(folder + "/v/a.mp4"));
    EXPECT_NE(twice.out.find("is song 1's too"), std::string::npos) << twice.out;
}

// The program started with `args`, its stdout and stderr into `log`; its process id, or -1.
static pid_t startBatch(std::vector<std::string> args, const std::string& log, const posix_spawnattr_t* attributes)
{
    // No shell stands between the test and the program, so the id returned is the batch's own and
    // can be signalled and waited for.
    std::string program = vorthaneProgram();
    // argv wants writable `char*`. The pointers lead into `program` and into `args`, which is
    // taken by value, so both live unchanged until the spawn has returned.
    std::vector<char*> argv{program.data()};
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The order matters: stdout is opened on the log first, then stderr is made a copy of it. The
    // other way round stderr would keep the test's own stdout. Sharing one open file also shares
    // the write position, so the two streams do not overwrite each other.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    // posix_spawn returns an error number and may leave `pid` with any value when it fails, so -1
    // is put back for the caller's check.
    if (posix_spawn(&pid, program.c_str(), &actions, attributes, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Ctrl-C reaches the whole foreground process group: the batch and its running renders.
TEST_F(Batch, InterruptStopsEveryRenderAndLeavesNoTemporary)
{
    // A minute of sound each, so that the renders are still at work when the signal comes. With
    // three songs for two jobs one is still waiting, and is reported as not made.
    for (const char* name : {"a", "b", "c"})
        ASSERT_TRUE(makeSound(folder + "/" + name + ".flac", "0.4*sin(2*PI*440*t)", 44100, 60.0));
    std::string out = folder + "/out", log = folder + "/log.txt";
    // A process group of its own with SIGINT at its default, as a shell's foreground job.
    posix_spawnattr_t attributes;
    initForegroundGroup(&attributes);
    pid_t pid = startBatch({"render", folder, "--jobs", "2", "-o", out + "/{stem}.mp4"}, log, &attributes);
    posix_spawnattr_destroy(&attributes);
    // This has to stop the test: with a `pid` of -1, the `kill(-pid, ...)` below would signal
    // process 1.
    ASSERT_GT(pid, 0);
    // Wait until both renders are under way (their temporaries exist), then Ctrl-C the group.
    int partials = 0;
    // Waits up to 30 s (600 turns of 50 ms). The count starts again each turn, as the folder is
    // read afresh.
    for (int i = 0; i < 600 && partials < 2; i++) {
        usleep(50000);
        partials = 0;
        for (const std::string& name : listFolder(out)) partials += name.find(".part") != std::string::npos;
    }
    // Not an ASSERT: even when this fails the test must go on to interrupt the batch and wait for
    // it, or it would be left running.
    EXPECT_EQ(partials, 2) << readFile(log);
    kill(-pid, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The batch has to exit by itself with its own code; being killed by SIGINT would not count,
    // and WEXITSTATUS has a meaning only after a normal exit.
    ASSERT_TRUE(WIFEXITED(status)) << readFile(log);
    EXPECT_EQ(WEXITSTATUS(status), HOST_INTERRUPTED) << readFile(log);
    // A render that had drawn frames keeps them as its partial file, and nothing else is left.
    for (const std::string& name : listFolder(out))
        EXPECT_NE(name.find(".partial.mp4"), std::string::npos) << "left behind: " << name;
    // Signal 0 is not delivered; it only asks whether the group still has a member. The batch was
    // already collected by waitpid, so any member found would be one of its renders.
    EXPECT_NE(kill(-pid, 0), 0) << "a render of the batch still runs";
    EXPECT_NE(readFile(log).find("not made (interrupted)"), std::string::npos) << readFile(log);
}

// Tags and file names are outside input: whatever braces they hold, the name built from them is
// the file written, once (a render that took it for a template started batches without end).
TEST_F(Batch, NamesBuiltFromTagsAndFileNamesAreFinal)
{
    makeSong(folder + "/a.flac", "-metadata title='{title}'");
    // Filled in a second time, this title would turn into "Foo" and land on the file c.flac makes.
    makeSong(folder + "/b.flac", "-metadata title='{artist}' -metadata artist=Foo");
    makeSong(folder + "/c.flac", "-metadata title=Foo");
    makeSong(folder + "/d.flac", "-metadata title='%{pts} {live}'");
    makeSong(folder + "/{title}.flac");
    std::string out = folder + "/out", songs;
    for (const char* name : {"a", "b", "c", "d"}) songs += " " + shellQuoted(folder + "/" + name + ".flac");
    // The limit turns a run without end into a failure: `timeout` then exits with 124, not
    // HOST_OK.
    CommandResult byTitle = runCommand("timeout 60 " + vorthane("render" + songs + " --jobs 2 --overwrite --frames 5 -o " +
                                                                 shellQuoted(out + "/{title}.mp4")));
    EXPECT_EQ(byTitle.exitCode, HOST_OK) << byTitle.out << byTitle.err;
    CommandResult byStem = runCommand("timeout 60 " + vorthane("render " + shellQuoted(folder + "/{title}.flac") + " --frames 5 -o " +
                                                                shellQuoted(out + "/{stem}.mp4")));
    EXPECT_EQ(byStem.exitCode, HOST_OK) << byStem.out << byStem.err;
    std::vector<std::string> made = listFolder(out);
    std::sort(made.begin(), made.end());
    // Five songs give four names: the stem of "{title}.flac" leads to the same name as a.flac's
    // title. The order is by byte value, in which "F" comes before "_" and "_" before "{".
    EXPECT_EQ(made, (std::vector<std::string>{"Foo.mp4", "_{pts} {live}.mp4", "{artist}.mp4", "{title}.mp4"}));
    // Each song's line names the file it wrote, and that file is there.
    for (const std::string& line : splitLines(byTitle.out + byStem.out)) {
        // The path lies between the first " to " and the last " in ", as in "... to PATH in ...".
        // Splitting at spaces would not do, because "_{pts} {live}.mp4" has one.
        size_t to = line.find(" to "), in = line.rfind(" in ");
        // Lines of other kinds are passed over. The check of `in < to` keeps the length in the
        // substr below from wrapping round.
        if (line.find("rendered") == std::string::npos || to == std::string::npos || in == std::string::npos || in < to) continue;
        EXPECT_TRUE(fileExists(line.substr(to + 4, in - to - 4))) << line;
    }
}

TEST_F(Batch, PlaylistsFoldersAndNestedPlaylistsAreNamedNotFollowed)
{
    makeSong(folder + "/song.wav");
    mkdir((folder + "/albums").c_str(), 0755);
    makeSong(folder + "/albums/inner.wav");
    FILE* inner = fopen((folder + "/inner.m3u").c_str(), "w");
    fputs("song.wav\n", inner);
    fclose(inner);
    FILE* list = fopen((folder + "/list.m3u").c_str(), "w");
    // The third entry is the list itself, which would never end if playlists were followed; the
    // time limit below would stop that run.
    fputs("albums\ninner.m3u\nlist.m3u\nsong.wav\n", list);
    fclose(list);
    CommandResult result = runCommand("timeout 60 " + vorthane("render " + shellQuoted(folder + "/list.m3u") + " --frames 5 -o " +
                                                                shellQuoted(folder + "/out/{n}.mp4")));
    EXPECT_EQ(result.exitCode, HOST_SOME_FAILED) << result.out << result.err;
    EXPECT_NE(result.out.find("[1/4] " + folder + "/albums: FAILED: a folder"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("line 1 of " + folder + "/list.m3u"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("[2/4] " + folder + "/inner.m3u: FAILED: a playlist"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("[3/4] " + folder + "/list.m3u: FAILED: a playlist"), std::string::npos) << result.out;
    // The three refused entries keep their numbers, so the one song is "4.mp4". A file from
    // albums/inner.wav would show that the folder had been opened.
    EXPECT_EQ(listFolder(folder + "/out"), std::vector<std::string>{"4.mp4"});
}

// What a song's render says on its stdout beyond its report (the module's own words: a texture
// it could not load) reaches stderr, with the song it belongs to.
TEST_F(Batch, TheModulesWarningsReachStderrWithTheirSong)
{
    std::string modules = folder + "/bare";
    mkdir(modules.c_str(), 0755);
    std::string program = vorthaneProgram();
    // The module is expected beside the program, so its path is the program's with the last part
    // exchanged.
    std::string module = program.substr(0, program.rfind('/')) + "/vis_vrth.so";
    ASSERT_EQ(runCommand("cp " + shellQuoted(module) + " " + shellQuoted(modules)).exitCode, 0);   // no textures beside it
    makeSong(folder + "/a.wav");
    CommandResult result = runCommand(vorthane("render " + shellQuoted(folder + "/a.wav") + " --module " +
                                               shellQuoted(modules + "/vis_vrth.so") + " --frames 5 -o " +
                                               shellQuoted(folder + "/out/{stem}.mp4")));
    // A warning does not make the song a failure: the render still succeeds.
    EXPECT_EQ(result.exitCode, HOST_OK) << result.err;
    EXPECT_NE(result.err.find("[1/1] " + folder + "/a.wav: warning: Vorthane: texture"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("not loaded"), std::string::npos) << result.err;
}

// A batch killed outright (SIGKILL: no handler runs) takes its renders with it: each stops at
// its next frame and removes its temporary, instead of running on as an orphan.
TEST_F(Batch, RendersEndWithTheirBatchEvenWhenItIsKilled)
{
    for (const char* name : {"a", "b"}) ASSERT_TRUE(makeSound(folder + "/" + name + ".flac", "0.4*sin(2*PI*440*t)", 44100, 60.0));
    std::string out = folder + "/out", log = folder + "/log.txt";
    // Null attributes leave the batch in the test's own process group, so the signal further down
    // must go to the batch's id alone, never to the group.
    pid_t pid = startBatch({"render", folder + "/a.flac", folder + "/b.flac", "--jobs", "2", "--threads", "1", "-o", out + "/{stem}.mp4"},
                           log, nullptr);
    ASSERT_GT(pid, 0);
    // The renders' process ids are in their temporaries' names.
    std::vector<pid_t> renders;
    for (int i = 0; i < 600 && renders.size() < 2; i++) {
        usleep(50000);
        renders.clear();
        // The number starts after the five characters of ".part": "a.mp4.part1234" gives 1234.
        for (const std::string& name : listFolder(out))
            if (name.find(".part") != std::string::npos) renders.push_back(pid_t(atol(name.c_str() + name.rfind(".part") + 5)));
    }
    ASSERT_EQ(renders.size(), 2u) << readFile(log);
    // Only the batch gets the signal; the renders have to find out for themselves that it is gone.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    bool ended = false;
    for (int i = 0; i < 300 && !ended; i++) {
        usleep(50000);
        // Each turn starts from true and one render still alive sets it back, so the loop ends
        // when both are gone in the same turn, or after 15 s.
        ended = true;
        for (pid_t render : renders) {
            // Gone, or a zombie waiting for whoever inherited it.
            std::string state = readFile("/proc/" + std::to_string(render) + "/stat");
            // The stat line reads "id (name) state ...". The name may hold spaces or brackets
            // itself, so the last ")" is the one to go by, and the state letter is two characters
            // after it.
            size_t close = state.rfind(')');
            ended = ended && (state.empty() || (close != std::string::npos && state.compare(close + 2, 1, "Z") == 0));
        }
    }
    EXPECT_TRUE(ended) << "a render of the killed batch runs on";
    // Checked only after the renders have ended, since until then a temporary may still be rightly
    // there.
    EXPECT_TRUE(noTemporaries(out));
}
