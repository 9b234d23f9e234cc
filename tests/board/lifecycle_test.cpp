// The board's life: the hardware query, no display before open or after shutdown, repeated
// shutdown, a fresh start after shutdown, the swap and its presenter, the front-buffer read.
#include <stdlib.h>

#include <chrono>

#include "board_fixture.h"

namespace {

// A log that was never called keeps lastFrame at 0, a number no presented frame has, because the
// first swap after opening is frame 1.
struct PresenterLog {
    int calls = 0;
    uint32_t lastFrame = 0;
    uint16_t firstPixel = 0;
};

// The user pointer comes back untyped, so whoever registers this function must pass a PresenterLog
// and unregister it before that log goes out of scope.
void logPresent(void* user, const uint16_t* pixels, uint32_t frameNumber)
{
    PresenterLog* log = static_cast<PresenterLog*>(user);
    log->calls++;
    log->lastFrame = frameNumber;
    log->firstPixel = pixels[0];
}

// Every drawing operation the module makes on a frame.
void drawSomething()
{
    grBufferClear(0xFFFFFFFF, 0xFF, 0);
    GrVertex v[3] = {colouredVertex(10, 10, 255, 255, 255), colouredVertex(200, 10, 255, 255, 255),
                     colouredVertex(10, 200, 255, 255, 255)};
    grDrawTriangle(&v[0], &v[1], &v[2]);
    grDrawPolygonVertexList(3, v);
    // One swap a call, so the tests below can count presenter calls and swaps as calls of this
    // function made while a display was open.
    grBufferSwap(1);
}

} // namespace

TEST(BoardQuery, DescribesOneVoodooGraphics)
{
    // A value inherited from the shell would hide the board and make the query return 0.
    unsetenv(VBOARD_NO_BOARD_ENV);
    GrHwConfiguration hw;
    // Junk rather than zeros: a field the query leaves unwritten reads 0x55 in each byte and
    // matches none of the values expected below.
    memset(&hw, 0x55, sizeof hw);
    ASSERT_EQ(grSstQueryHardware(&hw), 1);
    EXPECT_EQ(hw.num_sst, 1);
    EXPECT_EQ(hw.SSTs[0].type, GR_SSTTYPE_VOODOO);
    const GrVoodooConfig_t& v = hw.SSTs[0].sstBoard.VoodooConfig;
    EXPECT_EQ(v.fbRam, 2);
    EXPECT_EQ(v.fbiRev, 2);
    EXPECT_EQ(v.nTexelfx, 1);
    EXPECT_EQ(v.tmuConfig[0].tmuRam, 2);
}

TEST(BoardQuery, HiddenBoardIsNotFoundAndNothingShows)
{
    for (const char* value : {"1", "yes"}) {
        setenv(VBOARD_NO_BOARD_ENV, value, 1);
        grGlideInit();
        GrHwConfiguration hw;
        EXPECT_EQ(grSstQueryHardware(&hw), 0) << value;
        // hw starts uninitialised here, so the query has to write the count even when it finds
        // nothing.
        EXPECT_EQ(hw.num_sst, 0);
        EXPECT_EQ(grSstWinOpen(0, GR_RESOLUTION_640x480, GR_REFRESH_60Hz, GR_COLORFORMAT_RGBA, GR_ORIGIN_LOWER_LEFT, 2, 1), 0);
        drawSomething();
        EXPECT_EQ(vboardSwapCount(), 0u);
        EXPECT_EQ(vboardPixelsWritten(), 0u);
        grGlideShutdown();
    }
    // "0" and "" mean the board is there.
    for (const char* value : {"0", ""}) {
        setenv(VBOARD_NO_BOARD_ENV, value, 1);
        // A null pointer is accepted: the caller then learns only from the return value whether
        // there is a board.
        EXPECT_EQ(grSstQueryHardware(nullptr), 1) << "'" << value << "'";
    }
    // The environment belongs to the whole process, so tests that run later need the variable
    // gone.
    unsetenv(VBOARD_NO_BOARD_ENV);
}

TEST(BoardLife, NothingShowsWithoutAnOpenDisplay)
{
    PresenterLog log;
    // Registered before grGlideInit and still in force after the display opens: neither call drops
    // the presenter.
    vboardSetPresenter(logPresent, &log);
    uint16_t pixels[4] = {1, 2, 3, 4};

    drawSomething(); // before any grGlideInit
    grGlideInit();
    drawSomething(); // before grSstWinOpen
    EXPECT_EQ(vboardDisplayOpen(), 0);
    // The array holds 4 pixels, not a frame, so this call relies on the read being refused before
    // it writes anything; the next line checks that the first pixel was left alone.
    EXPECT_EQ(vboardReadFrontBuffer(pixels), 0);
    EXPECT_EQ(pixels[0], 1);

    ASSERT_EQ(grSstWinOpen(0, GR_RESOLUTION_640x480, GR_REFRESH_60Hz, GR_COLORFORMAT_RGBA, GR_ORIGIN_LOWER_LEFT, 2, 1), 1);
    drawSomething();
    EXPECT_EQ(log.calls, 1);
    grGlideShutdown();
    drawSomething(); // after shutdown
    EXPECT_EQ(log.calls, 1);
    // Of the four drawSomething calls only the one between open and shutdown counts, and the count
    // can still be read after shutdown.
    EXPECT_EQ(vboardSwapCount(), 1u);
    EXPECT_EQ(vboardDisplayOpen(), 0);
    vboardSetPresenter(nullptr, nullptr);
}

// Each refused call differs from the accepted one at the end in a single argument or in the
// selected board, so a refusal can be put down to that one difference.
TEST(BoardLife, WinOpenRefusesWhatTheBoardCannotShow)
{
    grGlideInit();
    EXPECT_EQ(grSstWinOpen(0, 8, GR_REFRESH_60Hz, GR_COLORFORMAT_RGBA, GR_ORIGIN_LOWER_LEFT, 2, 1), 0); // 800x600
    EXPECT_EQ(grSstWinOpen(0, GR_RESOLUTION_640x480, GR_REFRESH_60Hz, 7, GR_ORIGIN_LOWER_LEFT, 2, 1), 0);
    EXPECT_EQ(grSstWinOpen(0, GR_RESOLUTION_640x480, GR_REFRESH_60Hz, GR_COLORFORMAT_RGBA, 5, 2, 1), 0);
    EXPECT_EQ(grSstWinOpen(0, GR_RESOLUTION_640x480, GR_REFRESH_60Hz, GR_COLORFORMAT_RGBA, GR_ORIGIN_LOWER_LEFT, 3, 1), 0);
    grSstSelect(1);
    EXPECT_EQ(grSstWinOpen(0, GR_RESOLUTION_640x480, GR_REFRESH_60Hz, GR_COLORFORMAT_RGBA, GR_ORIGIN_LOWER_LEFT, 2, 1), 0);
    grSstSelect(0);
    // The refusals leave nothing behind: the same board opens once the arguments and the selection
    // are right.
    EXPECT_EQ(grSstWinOpen(0, GR_RESOLUTION_640x480, GR_REFRESH_60Hz, GR_COLORFORMAT_RGBA, GR_ORIGIN_LOWER_LEFT, 2, 1), 1);
    grGlideShutdown();
}

TEST(BoardLife, ShutdownTwiceAndRestartGiveFreshTextureMemory)
{
    grGlideShutdown(); // before any init: harmless
    grGlideInit();
    ASSERT_EQ(grSstWinOpen(0, GR_RESOLUTION_640x480, GR_REFRESH_60Hz, GR_COLORFORMAT_RGBA, GR_ORIGIN_LOWER_LEFT, 2, 1), 1);
    std::vector<uint16_t> texels(65536, 0xF800);
    GrMipMapId_t first = guTexAllocateMemory(GR_TMU0, 3, 256, 256, GR_TEXFMT_RGB_565, GR_MIPMAP_DISABLE, GR_LOD_256,
                                             GR_LOD_256, GR_ASPECT_1x1, 0, 0, 1, 1, 0.0f, 0);
    GrMipMapId_t second = guTexAllocateMemory(GR_TMU0, 3, 256, 256, GR_TEXFMT_RGB_565, GR_MIPMAP_DISABLE, GR_LOD_256,
                                              GR_LOD_256, GR_ASPECT_1x1, 0, 0, 1, 1, 0.0f, 0);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(second, 1u);
    // Solid red, so that texels surviving the restart would draw 0xF800 and not the 0xF81F
    // expected below. One level of 256x256 takes all 65536 texels.
    guTexDownloadMipMap(second, texels.data(), nullptr);
    grGlideShutdown();
    grGlideShutdown();
    guTexSource(second); // no board open: ignored, no crash
    drawSomething();
    EXPECT_EQ(vboardDisplayOpen(), 0);

    grGlideInit();
    ASSERT_EQ(grSstWinOpen(0, GR_RESOLUTION_640x480, GR_REFRESH_60Hz, GR_COLORFORMAT_RGBA, GR_ORIGIN_LOWER_LEFT, 2, 1), 1);
    EXPECT_EQ(vboardSwapCount(), 0u);
    // The old handle 1 is unknown now (checkerboard), and counting starts at 0 again.
    setModuleState();
    // Sourced before anything is allocated in the new session, so no new texture can have taken
    // handle 1.
    guTexSource(second);
    drawRect(0, 0, 64, 64, 0, 64, 0, 64);
    Frame frame = swapAndRead();
    EXPECT_EQ(pixelAt(frame, 5, 5), 0xF81F) << "an unknown handle draws the magenta checks";
    EXPECT_EQ(guTexAllocateMemory(GR_TMU0, 3, 256, 256, GR_TEXFMT_RGB_565, GR_MIPMAP_DISABLE, GR_LOD_256, GR_LOD_256,
                                  GR_ASPECT_1x1, 0, 0, 1, 1, 0.0f, 0),
              0u);
    grGlideShutdown();
}

TEST_F(BoardTest, SwapShowsTheBackBufferTopRowFirst)
{
    PresenterLog log;
    vboardSetPresenter(logPresent, &log);
    // Glide row 479 is the top of the monitor: with the lower-left origin it is read first.
    GrVertex v[4] = {colouredVertex(0, 479, 255, 0, 0), colouredVertex(8, 479, 255, 0, 0), colouredVertex(8, 480, 255, 0, 0),
                     colouredVertex(0, 480, 255, 0, 0)};
    // The two triangles make a strip 8 pixels wide and one high: the centres 0.5 to 7.5 lie inside
    // and 8.5 outside, hence red at x = 7 and black at x = 8 below.
    grDrawTriangle(&v[0], &v[1], &v[2]);
    grDrawTriangle(&v[0], &v[2], &v[3]);
    Frame before(VBOARD_WIDTH * VBOARD_HEIGHT);
    ASSERT_EQ(vboardReadFrontBuffer(before.data()), 1);
    EXPECT_EQ(before[0], 0) << "drawing goes to the back buffer";
    Frame frame = swapAndRead();
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(log.lastFrame, 1u);
    EXPECT_EQ(frame[0], 0xF800);
    EXPECT_EQ(log.firstPixel, 0xF800);
    // Index VBOARD_WIDTH is the first pixel of the second row from the top, Glide row 478.
    EXPECT_EQ(frame[VBOARD_WIDTH], 0) << "only the top row was drawn";
    EXPECT_EQ(pixelAt(frame, 7, 479), 0xF800);
    EXPECT_EQ(pixelAt(frame, 8, 479), 0);
    // The next swap shows the other buffer, still black.
    Frame next = swapAndRead();
    EXPECT_EQ(next[0], 0);
    EXPECT_EQ(log.lastFrame, 2u);
    // The log is a local, so the board must not keep a pointer to it after the test.
    vboardSetPresenter(nullptr, nullptr);
}

TEST_F(BoardTest, RealTimeSwapsWaitForRetraces)
{
    // Pacing applies only in this mode, which is switched off again below so that later tests do
    // not wait.
    vboardSetRealTime(1);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 4; i++) grBufferSwap(1);
    grBufferSwap(2);
    auto paced = std::chrono::steady_clock::now() - start;
    for (int i = 0; i < 4; i++) grBufferSwap(0); // interval 0: no wait
    vboardSetRealTime(0);
    // Six retraces at 60 Hz, the first of which may come at once: at least 5/60 s.
    EXPECT_GE(std::chrono::duration<double>(paced).count(), 5.0 / 60.0 - 1e-3);
    // Swaps are counted, not retraces: 4 + 1 + 4 = 9, with the interval of 2 counting once and
    // those of 0 counting too.
    EXPECT_EQ(vboardSwapCount(), 9u);
}
