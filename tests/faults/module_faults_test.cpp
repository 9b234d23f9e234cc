// What the module does when the host's machine lets it down: textures missing, unreadable or cut short, no board, a too-long path, odd channel counts, frames after shutdown, quit after a failed start.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "control_window.h"
#include "module_copy.h"
#include "vboard.h"

static const char sphereFile[] = "tripper3p.3df";
static const char cloudFile[] = "clouds2.3df";

static int countLines(const std::string& text)
{
    int lines = 0;
    // Only line ends count, so "a\nb" is one line; a report without its newline would be missed.
    for (char c : text) lines += c == '\n';
    return lines;
}

static int countOf(const std::string& text, const std::string& part)
{
    int found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) found++;
    return found;
}

// Gives each test its own folder and one module run, and compares the simulator's window and class
// counts before and after. A test may quit the module itself or leave that to TearDown.
class ModuleFaults : public ::testing::Test {
protected:
    std::string folder;
    ModuleRun run = {};
    int baseWindows = 0, baseClasses = 0;

    void SetUp() override
    {
        unsetenv(VBOARD_NO_BOARD_ENV);
        folder = freshFolder("faults");
        ASSERT_FALSE(folder.empty());
        // The host window is made before the counts are taken, so it belongs to the baseline and
        // does not look like something the module left behind.
        ASSERT_NE(hostWindow(), nullptr);
        pumpMessages();
        baseWindows = w32simWindowCount();
        baseClasses = w32simClassCount();
    }
    void TearDown() override
    {
        // Reached with the library still loaded when an assertion ended the test early; the counts
        // below are only meaningful once the module has quit.
        if (run.library) quitAndUnload(&run);
        unsetenv(VBOARD_NO_BOARD_ENV);
        removeTree(folder);
        // Whatever the fault, nothing of the module outlives its quit.
        EXPECT_EQ(w32simWindowCount(), baseWindows);
        EXPECT_EQ(w32simClassCount(), baseClasses);
        EXPECT_EQ(w32simQueueLength(), 0);
    }
    void copyTexture(const char* name, long bytes = -1)
    {
        // A failed ASSERT here returns from this helper only; the calling test is marked failed
        // but carries on.
        ASSERT_TRUE(copyFile(builtModuleFolder() + "/" + name, folder + "/" + name, bytes)) << name;
    }
    long textureSize(const char* name)
    {
        struct stat info;
        return stat((builtModuleFolder() + "/" + name).c_str(), &info) == 0 ? (long)info.st_size : -1;
    }
};

TEST_F(ModuleFaults, BothTexturesPresentLoadQuietly)
{
    copyTexture(sphereFile);
    copyTexture(cloudFile);
    ASSERT_TRUE(loadModuleFrom(&run, folder));
    EXPECT_EQ(startModule(&run), 0);
    EXPECT_EQ(run.printed, "");
    renderModule(&run, 2, 0, 0);
    // The board's null-texture checkerboard shows only where a texture is missing.
    EXPECT_LT(magentaPixels(), 100);
    EXPECT_NE(quitAndUnload(&run), 0);
}

// How a texture can be bad in the folder, made in place of the real file.
enum BadTexture { Missing, Folder, Fifo, NoPermission, HeaderOnly, Half, Empty };

struct BadTextureCase {
    const char* name;
    BadTexture kind;
};

// Each case spoils both textures in the same way, so the expected report is two lines, one for
// each file.
class BadTextures : public ModuleFaults, public ::testing::WithParamInterface<BadTextureCase> {};

TEST_P(BadTextures, AreRefusedWithOneLineEachAndTheCheckerboardDrawn)
{
    const BadTextureCase& bad = GetParam();
    if (bad.kind == NoPermission && geteuid() == 0) GTEST_SKIP() << "root reads a file of mode 000";
    for (const char* name : {sphereFile, cloudFile}) {
        std::string path = folder + "/" + name;
        switch (bad.kind) {
        case Missing: break;
        case Folder: ASSERT_EQ(mkdir(path.c_str(), 0755), 0); break;
        // A plain blocking open of a FIFO for reading waits for a writer, and none comes here, so
        // a module that opened it that way would hang the test.
        case Fifo: ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); break;
        case NoPermission:
            copyTexture(name);
            // The mode is taken away after the copy, because the copy needs to write the file.
            // TearDown can still delete it, as unlinking depends on the folder's permissions.
            ASSERT_EQ(chmod(path.c_str(), 0), 0);
            break;
        case HeaderOnly: copyTexture(name, 60); break;
        case Half: copyTexture(name, textureSize(name) / 2); break;
        case Empty: copyTexture(name, 0); break;
        }
    }
    ASSERT_TRUE(loadModuleFrom(&run, folder));
    EXPECT_EQ(startModule(&run), 0) << "a bad texture does not stop the visualization";
    // One line a texture, each naming it.
    EXPECT_EQ(countLines(run.printed), 2) << run.printed;
    EXPECT_EQ(countOf(run.printed, sphereFile), 1) << run.printed;
    EXPECT_EQ(countOf(run.printed, cloudFile), 1) << run.printed;
    for (int frame = 0; frame < 3; frame++) renderModule(&run, 2, 200, 200);
    EXPECT_GT(magentaPixels(), 10000) << "null textures draw as the magenta checkerboard";
    EXPECT_NE(quitAndUnload(&run), 0);
}

// The lambda turns each row's name into the test's suffix, so names must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Faults, BadTextures,
                         ::testing::Values(BadTextureCase{"Missing", Missing}, BadTextureCase{"Folder", Folder},
                                           BadTextureCase{"Fifo", Fifo}, BadTextureCase{"NoPermission", NoPermission},
                                           BadTextureCase{"HeaderOnly", HeaderOnly}, BadTextureCase{"Half", Half},
                                           BadTextureCase{"Empty", Empty}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(ModuleFaults, OneBadTextureLeavesTheOtherDrawn)
{
    copyTexture(cloudFile);
    ASSERT_TRUE(loadModuleFrom(&run, folder));
    EXPECT_EQ(startModule(&run), 0);
    EXPECT_EQ(countLines(run.printed), 1) << run.printed;
    EXPECT_EQ(countOf(run.printed, sphereFile), 1) << run.printed;
    renderModule(&run, 2, 0, 0);
    int withSphereMissing = magentaPixels();
    EXPECT_GT(withSphereMissing, 1000);
    // The upper bound is what shows that only one texture was lost: the checkerboard must stay
    // under half of the screen.
    EXPECT_LT(withSphereMissing, VBOARD_WIDTH * VBOARD_HEIGHT / 2) << "the backdrop keeps its clouds";
}

TEST_F(ModuleFaults, NoBoardPrintsOneLineAndFramesShowNothing)
{
    copyTexture(sphereFile);
    copyTexture(cloudFile);
    // Set before the module starts, since that is when it looks for the board; TearDown clears it
    // for the tests that follow.
    setenv(VBOARD_NO_BOARD_ENV, "1", 1);
    ASSERT_TRUE(loadModuleFrom(&run, folder));
    EXPECT_EQ(startModule(&run), 0);
    EXPECT_EQ(run.printed, "ERROR: no Voodoo Graphics!\n");
    for (int frame = 0; frame < 5; frame++) renderModule(&run, 2, 255, 255);
    EXPECT_EQ(vboardDisplayOpen(), 0);
    EXPECT_EQ(vboardSwapCount(), 0u);
    // The control window still ends it.
    HWND control = watchedControlWindow();
    ASSERT_NE(control, nullptr);
    w32simKeyDown(control, 'Q', FALSE);
    EXPECT_EQ(pumpMessages(), 1);
    EXPECT_NE(quitAndUnload(&run), 0);
}

TEST_F(ModuleFaults, FramesAfterTheKeyPressShutTheDisplayShowNothingAndQuitStillWorks)
{
    copyTexture(sphereFile);
    copyTexture(cloudFile);
    ASSERT_TRUE(loadModuleFrom(&run, folder));
    ASSERT_EQ(startModule(&run), 0);
    renderModule(&run, 2, 100, 100);
    // Fixes the count at one, so the same count after the later frames proves that none of them
    // swapped.
    ASSERT_EQ(vboardSwapCount(), 1u);
    w32simKeyDown(watchedControlWindow(), VK_SPACE, FALSE);
    // The host takes the key press; the quit message waits behind it.
    MSG message;
    // Exactly one message is taken by hand. pumpMessages would drain the quit message too, and
    // there would be no gap between the display shutting and the host learning of it.
    ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
    DispatchMessageA(&message);
    EXPECT_EQ(vboardDisplayOpen(), 0);
    // A host that draws a few more frames before it takes the quit message.
    for (int frame = 0; frame < 3; frame++) renderModule(&run, 2, 255, 255);
    EXPECT_EQ(vboardSwapCount(), 1u) << "no swap reaches a shut display";
    EXPECT_EQ(pumpMessages(), 1);
    EXPECT_NE(quitAndUnload(&run), 0);
}

struct StartFaultCase {
    const char* name;
    W32simFault fault;
    const char* boxText;
    bool classLeftForQuit;   // the class was registered before the failure: quit removes it
};

class StartFaults : public ModuleFaults, public ::testing::WithParamInterface<StartFaultCase> {};

// Kept at file level because the message box handler is a plain function; each case clears it
// before starting.
static std::vector<std::string> boxTexts;

static int recordBox(void*, HWND, LPCSTR text, LPCSTR, UINT)
{
    // Answering at once stands in for the user pressing OK, so the start can go on to return its
    // failure.
    boxTexts.push_back(text ? text : "");
    return IDOK;
}

TEST_P(StartFaults, QuitAfterAFailedStartLeavesNothingBehind)
{
    const StartFaultCase& c = GetParam();
    copyTexture(sphereFile);
    copyTexture(cloudFile);
    ASSERT_TRUE(loadModuleFrom(&run, folder));
    boxTexts.clear();
    w32simSetMessageBoxHandler(recordBox, nullptr);
    // Armed only after the host window exists and the module is loaded, so the next class
    // registration or window creation to fail is the module's own.
    w32simFailNext(c.fault, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(startModule(&run), 1);
    // The handler is removed before the assertions that could leave the test early, so it cannot
    // stay set for later tests.
    w32simSetMessageBoxHandler(nullptr, nullptr);
    ASSERT_EQ(boxTexts.size(), 1u);
    EXPECT_EQ(boxTexts[0], c.boxText);
    // A host may still call quit; it must do no harm, twice over.
    int32_t first = run.module->quitEntry(run.module);
    // Quit reports whether it unregistered the class. With ClassRefused there was none, so the
    // first call already gives 0; with WindowRefused the first gives nonzero and the second 0.
    EXPECT_EQ(first != 0, c.classLeftForQuit);
    EXPECT_EQ(run.module->quitEntry(run.module), 0) << "nothing is left to unregister";
    EXPECT_EQ(vboardDisplayOpen(), 0);
    // Quit has already been called twice, so this only drains the queue and unloads. The next load
    // reuses the copy in the folder and starts from a fresh library.
    quitAndUnload(&run, false);
    // And the next start works.
    ASSERT_TRUE(loadModuleFrom(&run, folder, false));
    EXPECT_EQ(startModule(&run), 0);
    EXPECT_NE(quitAndUnload(&run), 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, StartFaults,
                         ::testing::Values(StartFaultCase{"ClassRefused", W32SIM_FAULT_REGISTER_CLASS,
                                                          "Error registering window class", false},
                                           StartFaultCase{"WindowRefused", W32SIM_FAULT_CREATE_WINDOW,
                                                          "Error creating window", true}),
                         [](const auto& row) { return std::string(row.param.name); });

// The module's own path, as Win32 names it ("Z:" and the POSIX path with backslashes), of a
// chosen length: the textures' paths are that length + 2 (tripper3p.3df) and the same length
// (clouds2.3df), and must fit 259 characters.
struct PathLengthCase {
    // The length of the full name as Win32 gives it, counting "Z:" and the file name but not the
    // ending null.
    int modulePathLength;
    bool sphereLoads, cloudsLoad;
};

class LongPaths : public ModuleFaults, public ::testing::WithParamInterface<PathLengthCase> {};

TEST_P(LongPaths, TexturesBeyondTheBufferAreRefusedByName)
{
    const PathLengthCase& c = GetParam();
    const std::string name = "/vis_vrth.so";
    // Folders of at most 200 characters each, to make up the length exactly.
    std::string deep = folder;
    // The 2 is for "Z:" and name is 12 characters with its slash. For length 260 and a
    // 30-character folder, 260 - 2 - 30 - 12 leaves 216 to fill.
    int missing = c.modulePathLength - 2 - (int)deep.size() - (int)name.size();
    // A long temporary folder can use up the room; the test then stops here instead of building a
    // path of the wrong length.
    ASSERT_GT(missing, 2);
    while (missing > 0) {
        int part = missing > 201 ? 201 : missing;
        // With 202 left, a part of 201 would leave 1, so 200 is used and 2 remain: a slash and one
        // letter. With 216 left, the parts are 201 and 15.
        if (missing - part == 1) part--; // never leave one character: a folder needs a slash and a name
        deep += "/" + std::string(part - 1, 'd');
        missing -= part;
    }
    ASSERT_EQ((int)(deep.size() + name.size() + 2), c.modulePathLength);
    ASSERT_TRUE(makeFolders(deep));
    ASSERT_TRUE(copyFile(builtModuleFolder() + "/" + sphereFile, deep + "/" + sphereFile));
    ASSERT_TRUE(copyFile(builtModuleFolder() + "/" + cloudFile, deep + "/" + cloudFile));
    ASSERT_TRUE(loadModuleFrom(&run, deep));
    char seen[1024];
    // Confirms that the module will see the intended length; the buffer is larger than the longest
    // case, so the answer is not cut.
    ASSERT_EQ((int)GetModuleFileNameA(run.library, seen, sizeof seen), c.modulePathLength);
    EXPECT_EQ(startModule(&run), 0);
    EXPECT_EQ(countOf(run.printed, sphereFile), c.sphereLoads ? 0 : 1) << run.printed;
    EXPECT_EQ(countOf(run.printed, cloudFile), c.cloudsLoad ? 0 : 1) << run.printed;
    EXPECT_EQ(countLines(run.printed), (c.sphereLoads ? 0 : 1) + (c.cloudsLoad ? 0 : 1)) << run.printed;
    renderModule(&run, 2, 50, 50);
    if (!c.sphereLoads || !c.cloudsLoad) EXPECT_GT(magentaPixels(), 1000);
    else EXPECT_LT(magentaPixels(), 100);
}

// The limits follow from 259: at 257 the sphere's path is 257 + 2 = 259 and fits, at 258 it is 260
// and is refused. The clouds' path equals the module's length, so it fits at 259 and fails at 260.
INSTANTIATE_TEST_SUITE_P(Faults, LongPaths,
                         ::testing::Values(PathLengthCase{200, true, true}, PathLengthCase{257, true, true},
                                           PathLengthCase{258, false, true}, PathLengthCase{259, false, true},
                                           PathLengthCase{260, false, false}, PathLengthCase{261, false, false},
                                           PathLengthCase{400, false, false}, PathLengthCase{1000, false, false}),
                         [](const auto& row) { return "Length" + std::to_string(row.param.modulePathLength); });

// Frames from a fresh load (the drift speed outlives a restart), with channel 0 quiet and
// channel 1 loud; the picture after some frames tells which channel the module listened to.
static uint64_t pictureAfterFrames(const std::string& folder, int32_t channelCount, uint8_t level0, uint8_t level1)
{
    ModuleRun run;
    // Returns 0 for a failed load or start; the caller checks the silent picture against it before
    // comparing.
    if (!loadModuleFrom(&run, folder, false) || startModule(&run) != 0) return 0;
    for (int frame = 0; frame < 12; frame++) renderModule(&run, channelCount, level0, level1);
    // Read before quitting, while the last frame is still in the front buffer.
    uint64_t hash = frontBufferHash();
    quitAndUnload(&run);
    return hash;
}

TEST_F(ModuleFaults, ChannelCountsAboveTwoReadChannelOneAndNoneReadSilence)
{
    copyTexture(sphereFile);
    copyTexture(cloudFile);
    // Copied once here, because pictureAfterFrames loads the module already in the folder.
    ASSERT_TRUE(copyFile(builtModulePath(), folder + "/vis_vrth.so"));
    const uint64_t silence = pictureAfterFrames(folder, 2, 0, 0);
    const uint64_t channel0 = pictureAfterFrames(folder, 1, 255, 0);
    const uint64_t channel1 = pictureAfterFrames(folder, 2, 0, 255);
    ASSERT_NE(silence, 0u);
    // Without this difference the rows below would prove nothing, as silence and a loud channel 1
    // would expect the same hash.
    ASSERT_NE(channel1, silence) << "a loud channel changes the picture";
    ASSERT_EQ(channel0, channel1) << "the same loudness in the channel read gives the same picture";
    struct Row {
        int32_t channelCount;
        uint64_t expected;
    };
    // All rows have channel 0 silent and channel 1 at 255: counts of zero or less must match
    // silence, counts above two the loud channel. The lowest value is written as a subtraction
    // because 2147483648 does not fit an int.
    for (Row row : {Row{-2147483647 - 1, silence}, Row{-1, silence}, Row{0, silence}, Row{3, channel1},
                    Row{576, channel1}, Row{1000, channel1}, Row{2147483647, channel1}})
        EXPECT_EQ(pictureAfterFrames(folder, row.channelCount, 0, 255), row.expected) << "channelCount " << row.channelCount;
}
