// A batch in shares (--shard K/N): what K/N the option takes, the key a song's share follows
// from, the shares of a folder before and after songs are added (in-process), and the program
// run share by share: every song made once, numbered in the whole batch, and a share rerun
// after a failed start makes only what it lacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "batch_shard.h"
#include "host_status.h"
#include "test_support.h"

TEST(ShardOption, TakesKOfNFromZeroAndRefusesTheRest)
{
    struct Case {
        const char* text;
        bool valid;
        int index, count;
    };
    const Case cases[] = {
        {"0/1", true, 0, 1},      {"3/4", true, 3, 4},         {"07/10", true, 7, 10}, {"99999/100000", true, 99999, 100000},
        {"4/4", false, 0, 0},     {"1/0", false, 0, 0},        {"0/0", false, 0, 0},   {"-1/4", false, 0, 0},
        {"1/-4", false, 0, 0},    {"+1/4", false, 0, 0},       {"a/4", false, 0, 0},   {"1/4x", false, 0, 0},
        {" 1/4", false, 0, 0},    {"1 /4", false, 0, 0},       {"1/4/5", false, 0, 0}, {"/4", false, 0, 0},
        {"1/", false, 0, 0},      {"1", false, 0, 0},          {"", false, 0, 0},      {"0/100001", false, 0, 0},
        {"1/99999999999", false, 0, 0}, {"4294967297/4294967298", false, 0, 0},
    };
    for (const Case& c : cases) {
        int index = -1, count = -1;
        EXPECT_EQ(batchShardParse(c.text, &index, &count), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(index, c.index) << c.text;
            EXPECT_EQ(count, c.count) << c.text;
        }
    }
}

class Shard : public ::testing::Test {
protected:
    void SetUp() override { folder = makeScratchFolder(std::string("shard-") + ::testing::UnitTest::GetInstance()->current_test_info()->name()); }
    void TearDown() override { removeTree(folder); }
    void makeSong(const std::string& path, double seconds = 0.3)
    {
        ASSERT_TRUE(makeSound(path, "0.4*sin(2*PI*440*t)|0.4*sin(2*PI*660*t)", 44100, seconds));
    }
    std::string folder;
};

TEST_F(Shard, KeyIsThePathWithinTheFolderOrPlaylistThatNamedIt)
{
    std::string music = folder + "/music";
    ASSERT_EQ(mkdir(music.c_str(), 0755), 0);
    struct Case {
        std::string argument, path, key;
    };
    const Case cases[] = {
        {music, music + "/01 Intro.flac", "01 Intro.flac"},
        {music + "/", music + "/01 Intro.flac", "01 Intro.flac"},
        // A playlist's entries as written, when they lie in its folder; elsewhere, where it points.
        {folder + "/list.m3u", folder + "/music/02.flac", "music/02.flac"},
        {"list.m3u", "music/02.flac", "music/02.flac"},
        {folder + "/list.m3u", "/srv/catalog/03.flac", "/srv/catalog/03.flac"},
        // A song named by itself: its file's name, as in its folder.
        {music + "/01 Intro.flac", music + "/01 Intro.flac", "01 Intro.flac"},
        {"01 Intro.flac", "01 Intro.flac", "01 Intro.flac"},
    };
    for (const Case& c : cases) EXPECT_EQ(batchShardKey(c.argument.c_str(), c.path), c.key) << c.argument << " " << c.path;
}

TEST_F(Shard, SharesHoldEverySongOnceAndAddedSongsMoveNoOther)
{
    std::string music = folder + "/music";
    ASSERT_EQ(mkdir(music.c_str(), 0755), 0);
    for (int i = 1; i <= 60; i += 2) {
        FILE* file = fopen((music + "/track " + std::to_string(i) + ".wav").c_str(), "w");   // listed, never read
        ASSERT_TRUE(file);
        fclose(file);
    }
    const int count = 4;
    auto sharesOf = [&](std::map<std::string, int>* shareOfPath) {
        std::vector<BatchSong> all;
        ASSERT_EQ(batchListSongs({music.c_str()}, &all), HOST_OK);
        std::set<std::string> seen;
        for (int index = 0; index < count; index++) {
            std::vector<BatchSong> songs;
            std::vector<int> numbers;
            int total = 0;
            ASSERT_EQ(batchListShare({music.c_str()}, index, count, &songs, &numbers, &total), HOST_OK);
            EXPECT_EQ(total, int(all.size()));
            ASSERT_EQ(songs.size(), numbers.size());
            for (size_t i = 0; i < songs.size(); i++) {
                EXPECT_TRUE(seen.insert(songs[i].path).second) << songs[i].path << " is in two shares";
                // Numbered as in the whole batch, so {n} and the song lines agree across shares.
                ASSERT_GE(numbers[i], 1);
                ASSERT_LE(numbers[i], int(all.size()));
                EXPECT_EQ(all[size_t(numbers[i] - 1)].path, songs[i].path);
                (*shareOfPath)[songs[i].path] = index;
            }
        }
        EXPECT_EQ(seen.size(), all.size()) << "a song is in no share";
    };
    std::map<std::string, int> before, after;
    sharesOf(&before);
    // Songs added between the others (the batch's numbers move), and the catalog reached by
    // another path to its folder (another machine's mount point).
    for (int i = 2; i <= 60; i += 2) {
        FILE* file = fopen((music + "/track " + std::to_string(i) + ".wav").c_str(), "w");
        ASSERT_TRUE(file);
        fclose(file);
    }
    std::string elsewhere = folder + "/mounted";
    ASSERT_EQ(symlink(music.c_str(), elsewhere.c_str()), 0);
    music = elsewhere;
    sharesOf(&after);
    for (const auto& [path, share] : before) {
        std::string name = path.substr(path.rfind('/'));
        EXPECT_EQ(after[elsewhere + name], share) << name << " moved to another share";
    }
    // Every share gets some of 60 songs: the hash spreads names that differ in a digit.
    std::vector<int> sizes(count, 0);
    for (const auto& [path, share] : after) sizes[size_t(share)]++;
    for (int size : sizes) EXPECT_GE(size, 60 / count / 2);
}

TEST_F(Shard, MalformedOrMisplacedSharesAreRefusedAndAnEmptyShareIsNoError)
{
    makeSong(folder + "/a.wav");
    std::string pattern = shellQuoted(folder + "/v/{stem}.mp4");
    for (const char* bad : {"4/4", "1/0", "x", "1-4", "-1/4"}) {
        CommandResult result = runCommand(vorthaneCommand("render " + shellQuoted(folder) + " --shard " + bad + " -o " + pattern));
        EXPECT_EQ(result.exitCode, HOST_USAGE) << bad;
        EXPECT_NE(result.err.find("--shard needs K/N"), std::string::npos) << result.err;
    }
    CommandResult missing = runCommand(vorthaneCommand("render " + shellQuoted(folder) + " -o " + pattern + " --shard"));
    EXPECT_EQ(missing.exitCode, HOST_USAGE);
    for (const char* command : {"snapshot --at 1 -o x.png", "play"}) {
        CommandResult result = runCommand(vorthaneCommand(std::string(command) + " --shard 0/2"));
        EXPECT_EQ(result.exitCode, HOST_USAGE) << command;
        EXPECT_NE(result.err.find("--shard is an option of render, not of"), std::string::npos) << result.err;
    }
    // A share is a batch: one song to one plain name is refused as a batch without a template.
    CommandResult plain = runCommand(vorthaneCommand("render " + shellQuoted(folder + "/a.wav") + " --shard 0/2 -o x.mp4"));
    EXPECT_EQ(plain.exitCode, HOST_USAGE);
    EXPECT_NE(plain.err.find("need an output name template"), std::string::npos) << plain.err;
    // An array larger than the catalog: the shares without a song have nothing to do.
    int empty = 0;
    for (int index = 0; index < 8; index++) {
        CommandResult result = runCommand(vorthaneCommand("render " + shellQuoted(folder) + " --frames 5 --shard " +
                                                          std::to_string(index) + "/8 -o " + pattern));
        EXPECT_EQ(result.exitCode, HOST_OK) << result.out << result.err;
        empty += result.out.find("share " + std::to_string(index) + "/8 holds none of the batch's 1 song") != std::string::npos;
    }
    EXPECT_EQ(empty, 7);
    EXPECT_EQ(listFolder(folder + "/v"), std::vector<std::string>{"a.mp4"});
    // Every share refuses a template of a kind the player does not write, its empty ones too.
    for (int index = 0; index < 8; index++) {
        CommandResult result = runCommand(vorthaneCommand("render " + shellQuoted(folder) + " --shard " + std::to_string(index) +
                                                          "/8 -o " + shellQuoted(folder + "/v/{stem}.avi")));
        EXPECT_EQ(result.exitCode, HOST_USAGE) << index << ": " << result.out << result.err;
    }
}

TEST_F(Shard, SharesRenderEverySongOnceAndARerunMakesOnlyWhatIsMissing)
{
    std::string music = folder + "/music";
    ASSERT_EQ(mkdir(music.c_str(), 0755), 0);
    for (int i = 1; i <= 6; i++) makeSong(music + "/song" + std::to_string(i) + ".wav");
    std::string pattern = shellQuoted(folder + "/v/{n} {stem}.mp4");
    auto renderShare = [&](int index, const std::string& environment) {
        return runCommand("timeout 120 " + vorthaneCommand("render " + shellQuoted(music) + " --frames 5 --jobs 1 --shard " +
                                                           std::to_string(index) + "/3 -o " + pattern),
                          environment);
    };
    // The share with the most songs has its second render fail to start.
    std::map<int, std::vector<std::string>> rendered;
    for (int index = 0; index < 3; index++) {
        CommandResult result = renderShare(index, "");
        ASSERT_EQ(result.exitCode, HOST_OK) << result.out << result.err;
        for (const std::string& line : splitLines(result.out))
            if (line.find(": rendered ") != std::string::npos) rendered[index].push_back(line);
    }
    std::vector<std::string> made = listFolder(folder + "/v");
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, (std::vector<std::string>{"1 song1.mp4", "2 song2.mp4", "3 song3.mp4", "4 song4.mp4", "5 song5.mp4", "6 song6.mp4"}));
    size_t total = 0;
    int largest = 0;
    for (const auto& [index, lines] : rendered) {
        total += lines.size();
        if (lines.size() > rendered[largest].size()) largest = index;
        for (const std::string& line : lines) EXPECT_NE(line.find("/6] "), std::string::npos) << line;
    }
    EXPECT_EQ(total, 6u);
    ASSERT_GE(rendered[largest].size(), 2u) << "the fixture's names give no share two songs";

    // Its videos gone, the share fails one song's start, then its rerun makes only that one.
    for (const std::string& name : made) {
        bool inShare = false;
        for (const std::string& line : rendered[largest]) inShare = inShare || line.find("to " + folder + "/v/" + name) != std::string::npos;
        if (inShare) {
            ASSERT_EQ(unlink((folder + "/v/" + name).c_str()), 0);
        }
    }
    CommandResult failed = renderShare(largest, "VORTHANE_FAULT=batch.spawn@2");
    EXPECT_EQ(failed.exitCode, HOST_SOME_FAILED) << failed.out << failed.err;
    EXPECT_NE(failed.out.find("FAILED: cannot start its render: Resource temporarily unavailable"), std::string::npos) << failed.out;
    std::string expected = std::to_string(rendered[largest].size()) + " songs: " + std::to_string(rendered[largest].size() - 1) +
                           " rendered, 0 skipped, 1 failed";
    EXPECT_NE(failed.out.find(expected), std::string::npos) << failed.out;
    CommandResult rerun = renderShare(largest, "");
    EXPECT_EQ(rerun.exitCode, HOST_OK) << rerun.out << rerun.err;
    expected = std::to_string(rendered[largest].size()) + " songs: 1 rendered, " + std::to_string(rendered[largest].size() - 1) +
               " skipped, 0 failed";
    EXPECT_NE(rerun.out.find(expected), std::string::npos) << rerun.out;
    EXPECT_EQ(listFolder(folder + "/v").size(), 6u);
}
