// The module on our software glide2x.dll under real Windows: the frame it leaves on the board is
// real (not blank, textured) and is the very frame the Linux build draws for the same input.
#include <gtest/gtest.h>

#include "frame_sequence.h"
#include "test_host.h"
#include "vboard.h"

static const char* const packageFiles[] = {"vis_vrth.dll", "tripper3p.3df", "clouds2.3df"};

class BoardHost : public ::testing::Test {
public:
    void SetUp() override
    {
        hostWindow = openHostWindow(&hostLog);
        ASSERT_NE(hostWindow, nullptr);
        // The board is this program's own import: the module binds to the same glide2x.dll.
        ASSERT_EQ(GetModuleHandleA("glide2x.dll"), GetModuleHandleA((programFolder() + "glide2x.dll").c_str()));
        // The Windows board paces swaps at 60 Hz for players; these checks draw as fast as they can.
        vboardSetRealTime(0);
    }
    void TearDown() override
    {
        closeHostWindow(hostWindow);
        pumpMessages(0);
    }
    HostWindowLog hostLog = {};
    HWND hostWindow = nullptr;
};

static void expectRealFrame(const FrameRun& run)
{
    ASSERT_EQ(run.why, "");
    EXPECT_TRUE(run.displayOpenAfterStart);
    EXPECT_FALSE(run.displayOpenAfterStop) << "quitting closes the display";
    EXPECT_GT(run.litPixels, VBOARD_WIDTH * VBOARD_HEIGHT / 4) << "the clouds fill the screen";
    EXPECT_GT(run.colours, 256) << "textured, filtered and dithered, not flat";
    // A texture that did not load draws as the board's magenta checkerboard over the sphere.
    EXPECT_LT(run.checkerPixels, 200) << "the textures reached the board";
}

TEST_F(BoardHost, FrameIsRealAndMatchesTheLinuxBuild)
{
    FrameRun run = runReferenceFrames(programFolder() + "vis_vrth.dll", hostWindow);
    expectRealFrame(run);
    uint64_t reference = 0;
    ASSERT_TRUE(readReferenceHash(VORTHANE_FRAME_REFERENCE, &reference)) << "cannot read " VORTHANE_FRAME_REFERENCE;
    EXPECT_EQ(run.hash, reference) << "front buffer after " << ReferenceFrames << std::hex
                                   << " frames hashes to " << run.hash << ", the Linux build's reference is "
                                   << reference;
}

// The zip-ready folder's files (debugging sections stripped), installed where a player keeps them.
TEST_F(BoardHost, PackageInAFolderWithSpacesDrawsTheSameFrame)
{
    char temp[MAX_PATH];
    std::string folder = std::string(temp, GetTempPathA(sizeof temp, temp)) + "Vorthane checks\\Lyra Player\\Vis Plug-ins";
    ASSERT_TRUE(makeFolders(folder));
    folder += "\\";
    ASSERT_TRUE(copyFiles(VORTHANE_DIST_FOLDER, folder, packageFiles, 3)) << "error " << GetLastError();
    FrameRun here = runReferenceFrames(programFolder() + "vis_vrth.dll", hostWindow);
    FrameRun there = runReferenceFrames(folder + "vis_vrth.dll", hostWindow);
    expectRealFrame(there);
    EXPECT_EQ(there.hash, here.hash);
}

// What the display window shows at its client point (x, y), as RGB565, read back through GDI.
static uint16_t shownPixel(HWND window, int x, int y)
{
    HDC dc = GetDC(window);
    COLORREF colour = GetPixel(dc, x, y);
    ReleaseDC(window, dc);
    uint32_t r = colour & 0xff, g = (colour >> 8) & 0xff, b = (colour >> 16) & 0xff;
    return static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

TEST_F(BoardHost, DisplayWindowShowsTheFrontBufferAndGoesWithTheDisplay)
{
    std::string before = threadWindowClasses();
    std::string why;
    LoadedModule module = loadModule(programFolder() + "vis_vrth.dll", &why);
    ASSERT_EQ(why, "");
    fillHostFields(module, hostWindow);
    ASSERT_EQ(callEntry(module, ModuleInitEntry), 0);
    HWND display = FindWindowA("VorthaneBoardDisplay", nullptr);
    ASSERT_NE(display, nullptr) << "the open display shows in a window";
    RECT client = {};
    GetClientRect(display, &client);
    EXPECT_EQ(client.right - client.left, VBOARD_WIDTH);
    EXPECT_EQ(client.bottom - client.top, VBOARD_HEIGHT);
    EXPECT_NE(GetForegroundWindow(), display) << "the display never takes the keyboard from the control window";
    WNDCLASSA displayClass;
    EXPECT_TRUE(GetClassInfoA(GetModuleHandleA("glide2x.dll"), "VorthaneBoardDisplay", &displayClass))
        << "the class belongs to the board's DLL, which unregisters it";

    uint8_t* record = module.record;
    for (int frame = 0; frame < 8; frame++) {
        writePointer(record, ModuleChannelCount, reinterpret_cast<void*>(2));
        referenceSpectrum(frame, reinterpret_cast<uint8_t(*)[576]>(record + ModuleSpectrumBins));
        callEntry(module, ModuleRenderEntry);
    }
    static uint16_t front[VBOARD_WIDTH * VBOARD_HEIGHT];
    ASSERT_TRUE(vboardReadFrontBuffer(front));
    // A row through the middle of the screen: the window shows the front buffer's pixels once
    // it has painted them, which a loaded machine may take a while to do.
    struct Row {
        HWND display;
        int matching, compared;
    } row = {display, 0, 0};
    pumpMessages(
        WINDOW_SYSTEM_WAIT_MILLIS, [](void* user) {
            Row* r = static_cast<Row*>(user);
            r->matching = r->compared = 0;
            for (int x = 0; x < VBOARD_WIDTH; x += 16) {
                r->compared++;
                r->matching += shownPixel(r->display, x, VBOARD_HEIGHT / 2) == front[VBOARD_HEIGHT / 2 * VBOARD_WIDTH + x];
            }
            return r->matching == r->compared;
        },
        &row);
    EXPECT_EQ(row.matching, row.compared);

    EXPECT_NE(callEntry(module, ModuleQuitEntry), 0);
    pumpMessages(0);
    EXPECT_FALSE(IsWindow(display));
    unloadModule(&module);
    EXPECT_EQ(threadWindowClasses(), before) << "no display window or control window stays behind";
    WNDCLASSA windowClass;
    EXPECT_FALSE(GetClassInfoA(GetModuleHandleA("glide2x.dll"), "VorthaneBoardDisplay", &windowClass));
}

TEST_F(BoardHost, HundredStartsAndStopsOnTheBoardLeaveNoWindowOrClass)
{
    std::string before = threadWindowClasses();
    std::string why;
    LoadedModule module = loadModule(programFolder() + "vis_vrth.dll", &why);
    ASSERT_EQ(why, "");
    fillHostFields(module, hostWindow);
    int failedStarts = 0, closedDisplays = 0, quitMessages = 0;
    for (int round = 0; round < 100; round++) {
        failedStarts += callEntry(module, ModuleInitEntry) != 0;
        callEntry(module, ModuleRenderEntry);
        callEntry(module, ModuleQuitEntry);
        closedDisplays += vboardDisplayOpen() == 0;
        quitMessages += pumpMessages(0).quitMessages;
    }
    EXPECT_EQ(failedStarts, 0);
    EXPECT_EQ(closedDisplays, 100);
    EXPECT_EQ(quitMessages, 100);
    EXPECT_EQ(threadWindowClasses(), before);
    WNDCLASSA windowClass;
    EXPECT_FALSE(GetClassInfoA(module.library, "ZindVis", &windowClass));
    EXPECT_FALSE(GetClassInfoA(GetModuleHandleA("glide2x.dll"), "VorthaneBoardDisplay", &windowClass));
    unloadModule(&module);
}

TEST_F(BoardHost, KeyPressInTheControlWindowShutsTheBoardsDisplayWhileItsWindowIsUp)
{
    std::string why;
    LoadedModule module = loadModule(programFolder() + "vis_vrth.dll", &why);
    ASSERT_EQ(why, "");
    fillHostFields(module, hostWindow);
    ASSERT_EQ(callEntry(module, ModuleInitEntry), 0);
    HWND control = FindWindowA("ZindVis", nullptr);
    ASSERT_NE(control, nullptr);
    ASSERT_NE(FindWindowA("VorthaneBoardDisplay", nullptr), nullptr);
    callEntry(module, ModuleRenderEntry);
    // The control window opened before the display and keeps the keyboard: the display's
    // window never takes it.
    EXPECT_TRUE(pumpUntilForeground(control));
    SetForegroundWindow(control);
    ASSERT_TRUE(pumpUntilForeground(control));
    ASSERT_TRUE(vboardDisplayOpen());
    sendKey('Z', false);
    PumpResult pressed = pumpMessages(WINDOW_SYSTEM_WAIT_MILLIS, [](void*) { return vboardDisplayOpen() == 0; }, nullptr);
    pressed.quitMessages += pumpMessages(100).quitMessages;
    sendKey('Z', true);
    EXPECT_EQ(vboardDisplayOpen(), 0) << "the key press shuts the display down at once";
    EXPECT_EQ(pressed.quitMessages, 1);
    pumpMessages(WINDOW_SYSTEM_WAIT_MILLIS, [](void* log) { return static_cast<HostWindowLog*>(log)->keyReleases > 0; }, &hostLog);
    EXPECT_EQ(hostLog.keyReleases, 1);
    EXPECT_EQ(hostLog.lastKey, static_cast<WPARAM>('Z'));
    EXPECT_NE(callEntry(module, ModuleQuitEntry), 0);
    pumpMessages(0);
    unloadModule(&module);
}
