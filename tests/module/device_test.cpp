// Display start-up and texture loading: the call order with and without a board, the texture paths and their refusals.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "device/display_startup.h"
#include "fake_module_file.h"
#include "glide_recorder.h"
#include "heap_counter.h"

// Runs startDevice against a recorder of Glide calls and compares the whole ordered log, as text
// lines, with a list built for the case. The fixture resets the recorder, the module's path and
// the two texture handles; a test then changes a condition, such as the board, the path, a load's
// result or the heap, and starts the device. texturesFrom gives the lines of two good loads, and
// expectedCalls sets them between the fixed opening and closing calls. Tests that loop over cases
// call SetUp again, because the log and the handles are shared globals.
static std::vector<std::string> callLines(void)
{
    std::vector<std::string> lines;
    for (int i = 0; i < recorderCallCount(); i++) {
        const RecordedCall* call = recorderCall(i);
        std::string line = call->name;
        for (int a = 0; a < call->argCount; a++) {
            char number[32];
            // %g writes whole numbers without a decimal point, so 256 becomes " 256" and the
            // expected lines can use plain integers.
            snprintf(number, sizeof number, " %g", call->arg[a]);
            line += number;
        }
        if (call->text[0])
            line += std::string(" ") + call->text;
        lines.push_back(line);
    }
    return lines;
}

// The four lines of each texture that loads, sphere first. Handles are expected from 0 in order of
// loading, so the downloads name 0 and then 1. A test in which the sphere fails has to change the
// clouds' handle itself.
static std::vector<std::string> texturesFrom(const std::string& directory)
{
    // 256x256 RGB565, LOD 1 to 256, square: the recorder's default description.
    std::vector<std::string> lines;
    const char* names[] = {"tripper3p.3df", "clouds2.3df"};
    for (int n = 0; n < 2; n++) {
        lines.push_back("gu3dfGetInfo " + directory + names[n]);
        lines.push_back("gu3dfLoad " + directory + names[n]);
        lines.push_back("guTexAllocateMemory 0 3 256 256 10 2 8 0 3 0 0 1 1 0 0");
        lines.push_back("guTexDownloadMipMap " + std::to_string(n));
    }
    return lines;
}

class DisplayStartup : public ::testing::Test {
protected:
    VisModule module{};
    void SetUp() override
    {
        recorderReset();
        fakeModuleFile("D:\\A\\B\\module.dll", cutAsVista);
        // 77 is none of the handles the tests expect, so a start-up that leaves one unset shows
        // up.
        sphereTexture = cloudTexture = 77;
    }
    // Only startDevice runs inside the capture, so the result is exactly what start-up printed,
    // and "" means it was silent.
    std::string startCapturingOutput()
    {
        testing::internal::CaptureStdout();
        startDevice(&module);
        return testing::internal::GetCapturedStdout();
    }
    // With a board and both textures the list has 4 + 3 + 8 + 3 = 18 lines. Without a board the
    // select and open calls drop out, leaving 16; the rest keeps its order.
    std::vector<std::string> expectedCalls(bool board, const std::vector<std::string>& textures)
    {
        std::vector<std::string> lines = {"grGlideInit", "grSstQueryHardware"};
        if (board) {
            lines.push_back("grSstSelect 0");
            lines.push_back("grSstWinOpen 0 7 0 2 1 2 1");
        }
        lines.insert(lines.end(), {"grColorMask 1 1", "grAlphaBlendFunction 1 5 4 0", "grDepthBufferMode 0"});
        lines.insert(lines.end(), textures.begin(), textures.end());
        lines.insert(lines.end(), {"grTexCombineFunction 0 1", "guColorCombineFunction 4", "grCullMode 2"});
        return lines;
    }
};

TEST_F(DisplayStartup, WithABoardInOrder)
{
    EXPECT_EQ(startCapturingOutput(), "");
    EXPECT_EQ(callLines(), expectedCalls(true, texturesFrom("D:\\A\\B\\")));
    EXPECT_EQ(sphereTexture, 0u);
    EXPECT_EQ(cloudTexture, 1u);
}

TEST_F(DisplayStartup, WithoutABoardOneLineAndEverythingElse)
{
    recorderScript.hardwarePresent = 0;
    EXPECT_EQ(startCapturingOutput(), "ERROR: no Voodoo Graphics!\n");
    EXPECT_EQ(callLines(), expectedCalls(false, texturesFrom("D:\\A\\B\\")));
    EXPECT_EQ(sphereTexture, 0u);
    EXPECT_EQ(cloudTexture, 1u);
}

TEST_F(DisplayStartup, ImageBuffersAreFilledHandedOnAndReleased)
{
    heapCountStart();
    startDevice(&module);
    // Counting stops before the first expectation, so that the test's own allocations stay out of
    // the figures.
    long taken = heapCountStop();
    EXPECT_EQ(heapBlocksOutstanding(), 0) << "both image buffers released before start-up returns";
    EXPECT_GE(taken, 2);
    int downloads = 0;
    const void* loaded = nullptr;
    for (int i = 0; i < recorderCallCount(); i++) {
        const RecordedCall* call = recorderCall(i);
        if (strcmp(call->name, "gu3dfLoad") == 0) {
            // Holds the latest load's buffer, so each download is compared with the load just
            // before it. The buffers are already released here: their addresses may be compared
            // but not read.
            loaded = call->pointer[0];
            EXPECT_NE(loaded, nullptr);
        }
        if (strcmp(call->name, "guTexDownloadMipMap") == 0) {
            downloads++;
            EXPECT_EQ(call->pointer[0], loaded) << "the image the file was read into";
            EXPECT_EQ(call->tableFirstByte, 0xa5) << "the table the file filled";
        }
    }
    EXPECT_EQ(downloads, 2);
}

// The expected directory keeps its closing backslash, because texturesFrom joins the file name
// straight onto it. Empty means the bare file name is opened.
struct PathCase {
    const char* what;
    std::string modulePath;
    std::string expectedDirectory;
};

TEST_F(DisplayStartup, TexturePathsBesideTheLibrary)
{
    // The drive's 3 characters, 242 of name and the closing backslash make the 246.
    const std::string longest = "C:\\" + std::string(242, 'x') + "\\";
    const PathCase cases[] = {
        {"a drive path", "D:\\A\\B\\module.dll", "D:\\A\\B\\"},
        {"the stand-in's drive Z", "Z:\\opt\\vorthane\\vis_vrth.so", "Z:\\opt\\vorthane\\"},
        {"no backslash: bare names", "module.dll", ""},
        {"slashes do not separate", "D:/A/B/module.dll", ""},
        {"a root directory", "C:\\vis.dll", "C:\\"},
        // 259 characters fill the buffer but for its terminator; the 246-byte directory and
        // "tripper3p.3df" make 259 again.
        {"the longest path that fits", longest + std::string(13, 'm'), longest},
    };
    for (const PathCase& c : cases) {
        // Without this the previous case's calls would still lead the log. It also puts back the
        // default path, so the case's own path must be set after it.
        SetUp();
        fakeModuleFile(c.modulePath.c_str(), cutAsVista);
        EXPECT_EQ(startCapturingOutput(), "") << c.what;
        EXPECT_EQ(callLines(), expectedCalls(true, texturesFrom(c.expectedDirectory))) << c.what;
    }
}

// The two flags are separate because the file names differ in length, so one directory can be too
// long for the sphere and still fit the clouds. They decide the expected output, file calls and
// handles.
struct RefusalCase {
    const char* what;
    std::string modulePath;
    ModulePathCut cut;
    bool sphereRefused;
    bool cloudsRefused;
};

TEST_F(DisplayStartup, PathsThatCannotBeHadAreRefused)
{
    // The third path is 3 + 249 + 8 = 260 characters. The last is only 3 + 243 + 6 = 252 and is
    // itself read whole; it is the joined 247 + 13 that does not fit, while 247 + 11 = 258 does.
    const RefusalCase cases[] = {
        {"cut short, terminated, ERROR_INSUFFICIENT_BUFFER", "C:\\" + std::string(300, 'p') + "\\v.dll", cutAsVista,
         true, true},
        {"cut short, unterminated, returning the buffer size", "C:\\" + std::string(300, 'p') + "\\v.dll", cutAsXp,
         true, true},
        {"exactly 260 characters is one too many", "C:\\" + std::string(249, 'p') + "\\vis.dll", cutAsXp, true,
         true},
        // A 247-byte directory: 13 more for tripper3p.3df is 260, one too many; clouds2.3df fits.
        {"directory and name too long together", "C:\\" + std::string(243, 'q') + "\\v.dll", cutAsVista, true,
         false},
    };
    for (const RefusalCase& c : cases) {
        SetUp();
        fakeModuleFile(c.modulePath.c_str(), c.cut);
        std::string output = startCapturingOutput();
        std::string expectedOutput;
        if (c.sphereRefused)
            expectedOutput += "tripper3p.3df";
        if (c.cloudsRefused)
            expectedOutput += "clouds2.3df";
        // One line a refused texture, naming it.
        int lines = 0;
        for (char ch : output)
            lines += ch == '\n';
        // The total is checked as well as the names, so an extra message of any kind fails the
        // case.
        EXPECT_EQ(lines, (int)c.sphereRefused + (int)c.cloudsRefused) << c.what << ": " << output;
        EXPECT_EQ(output.find("tripper3p.3df") != std::string::npos, c.sphereRefused) << c.what;
        EXPECT_EQ(output.find("clouds2.3df") != std::string::npos, c.cloudsRefused) << c.what;
        int opened = 0;
        for (const std::string& line : callLines())
            opened += line.rfind("gu3df", 0) == 0;
        // The prefix matches both gu3dfGetInfo and gu3dfLoad, two calls for each texture that is
        // let through: 2 in the last case, 0 in the others. A refused path must not reach either.
        EXPECT_EQ(opened, 2 * (!c.sphereRefused + !c.cloudsRefused)) << c.what;
        EXPECT_EQ(sphereTexture == GR_NULL_MIPMAP_HANDLE, c.sphereRefused) << c.what;
        EXPECT_EQ(cloudTexture == GR_NULL_MIPMAP_HANDLE, c.cloudsRefused) << c.what;
        EXPECT_EQ(callLines().back(), "grCullMode 2") << "start-up goes on: " << c.what;
    }
}

// A successful Windows call need not clear the last error, so the code alone does not prove that
// the path was cut. Here the path fits, and both textures must load as usual.
TEST_F(DisplayStartup, StaleLastErrorIsNotATruncation)
{
    fakeLastErrorStale(ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(startCapturingOutput(), "");
    EXPECT_EQ(callLines(), expectedCalls(true, texturesFrom("D:\\A\\B\\")));
}

TEST_F(DisplayStartup, UnknownModuleFileOpensNothing)
{
    fakeModuleFileFails();
    std::string output = startCapturingOutput();
    EXPECT_NE(output.find("tripper3p.3df"), std::string::npos);
    EXPECT_NE(output.find("clouds2.3df"), std::string::npos);
    EXPECT_EQ(sphereTexture, GR_NULL_MIPMAP_HANDLE);
    // With no directory to build on, not even bare file names are tried: only the ten calls around
    // the textures remain.
    EXPECT_EQ(callLines(), expectedCalls(true, {}));
}

// The three results script the recorder for the whole start-up, so both textures fail at the same
// step. sphereCalls ends with the call that fails.
struct TextureFailureCase {
    const char* what;
    int infoResult;
    int loadResult;
    int allocationFails;
    std::vector<std::string> sphereCalls; // after the path is made
    const char* reason;                   // in the line
};

TEST_F(DisplayStartup, TextureFailuresLeaveTheNullHandleAndGoOn)
{
    const std::string path = "D:\\A\\B\\";
    const TextureFailureCase cases[] = {
        {"the description cannot be read", FXFALSE, FXTRUE, 0, {"gu3dfGetInfo " + path + "tripper3p.3df"},
         "tripper3p.3df"},
        {"the image cannot be read", FXTRUE, FXFALSE, 0,
         {"gu3dfGetInfo " + path + "tripper3p.3df", "gu3dfLoad " + path + "tripper3p.3df"}, "tripper3p.3df"},
        {"texture memory is full", FXTRUE, FXTRUE, 1,
         {"gu3dfGetInfo " + path + "tripper3p.3df", "gu3dfLoad " + path + "tripper3p.3df",
          "guTexAllocateMemory 0 3 256 256 10 2 8 0 3 0 0 1 1 0 0"},
         "texture memory is full"},
    };
    for (const TextureFailureCase& c : cases) {
        SetUp();
        recorderScript.infoResult = c.infoResult;
        recorderScript.loadResult = c.loadResult;
        recorderScript.allocationFails = c.allocationFails;
        testing::internal::CaptureStdout();
        // The capture is begun before the counting and read after it, so its own allocations are
        // not taken for start-up's. This is why startCapturingOutput is not used here.
        heapCountStart();
        startDevice(&module);
        heapCountStop();
        std::string output = testing::internal::GetCapturedStdout();
        EXPECT_EQ(heapBlocksOutstanding(), 0) << c.what;
        std::vector<std::string> textures = c.sphereCalls;
        // The clouds are expected to repeat the sphere's calls with the file name swapped:
        // "gu3dfLoad D:\A\B\tripper3p.3df" gives the same line ending in clouds2.3df. The
        // allocation line holds no file name and is copied as it is.
        for (const std::string& line : c.sphereCalls)
            textures.push_back(line.substr(0, line.find(' ')) == "guTexAllocateMemory"
                                   ? line
                                   : line.substr(0, line.find("tripper3p.3df")) + "clouds2.3df");
        EXPECT_EQ(callLines(), expectedCalls(true, textures)) << c.what;
        EXPECT_EQ(sphereTexture, GR_NULL_MIPMAP_HANDLE) << c.what;
        EXPECT_EQ(cloudTexture, GR_NULL_MIPMAP_HANDLE) << c.what;
        EXPECT_NE(output.find(c.reason), std::string::npos) << c.what << ": " << output;
        EXPECT_NE(output.find("clouds2.3df"), std::string::npos) << c.what << ": " << output;
        int lines = 0;
        for (char ch : output)
            lines += ch == '\n';
        // One line for each failed texture, and nothing more.
        EXPECT_EQ(lines, 2) << c.what << ": " << output;
    }
}

TEST_F(DisplayStartup, NoMemoryForAnImageLeavesTheNullHandle)
{
    testing::internal::CaptureStdout();
    // Armed after the capture has begun, so that the capture's own allocations cannot use up the
    // failure meant for start-up's first image buffer.
    if (!heapFailNextMalloc()) {
        // The capture has to be ended before skipping, or it would still be open when the next
        // test starts its own.
        testing::internal::GetCapturedStdout();
        GTEST_SKIP() << "the sanitizers own malloc here; the plain build runs this";
    }
    startDevice(&module);
    std::string output = testing::internal::GetCapturedStdout();
    // First and last position agree only when the name appears once or not at all; the next check
    // rules out the second.
    EXPECT_EQ(output.find("tripper3p.3df"), output.rfind("tripper3p.3df"));
    EXPECT_NE(output.find("tripper3p.3df"), std::string::npos) << output;
    EXPECT_EQ(output.find("clouds2.3df"), std::string::npos) << output;
    EXPECT_EQ(sphereTexture, GR_NULL_MIPMAP_HANDLE);
    EXPECT_EQ(cloudTexture, 0u) << "the clouds still load, into the first handle";
    // The sphere stops after its description is read, since the buffer is taken between that call
    // and the load.
    std::vector<std::string> textures = {"gu3dfGetInfo D:\\A\\B\\tripper3p.3df"};
    std::vector<std::string> clouds = texturesFrom("D:\\A\\B\\");
    // Skips the sphere's four lines and keeps the clouds' four. Their last line names handle 1,
    // which is replaced because the sphere never took handle 0.
    textures.insert(textures.end(), clouds.begin() + 4, clouds.end());
    textures.back() = "guTexDownloadMipMap 0";
    EXPECT_EQ(callLines(), expectedCalls(true, textures));
}
