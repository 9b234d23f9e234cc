// The reference frame on the Linux build: the module and board give the committed hash, the one
// the Windows DLLs must give under wine for the same spectrum sequence.
#include <gtest/gtest.h>

#include "frame_sequence.h"
#include "module_loading.h"
#include "vboard.h"
#include "win32api.h"

static HWND openOwnerWindow(void)
{
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.lpszClassName = "VorthaneReferenceHost";
    RegisterClassA(&windowClass);
    return CreateWindowExA(0, "VorthaneReferenceHost", "reference host", WS_OVERLAPPEDWINDOW, 0, 0, 320, 200, nullptr,
                           nullptr, nullptr, nullptr);
}

TEST(WindowsFrameReference, LinuxBuildDrawsTheCommittedFrame)
{
    HWND owner = openOwnerWindow();
    ASSERT_NE(owner, nullptr);
    FrameRun run = runReferenceFrames(builtModulePath(), owner);
    DestroyWindow(owner);
    ASSERT_EQ(run.why, "");
    EXPECT_GT(run.litPixels, VBOARD_WIDTH * VBOARD_HEIGHT / 4);
    EXPECT_GT(run.colours, 256);
    EXPECT_LT(run.checkerPixels, 200) << "the textures reached the board";
    uint64_t reference = 0;
    ASSERT_TRUE(readReferenceHash(VORTHANE_FRAME_REFERENCE, &reference)) << "cannot read " VORTHANE_FRAME_REFERENCE;
    // A change of the module's or the board's pixels shows here first: when it is meant, write
    // the new value into the reference file, and the Windows build is held to it too.
    EXPECT_EQ(run.hash, reference) << "front buffer after " << ReferenceFrames << std::hex << " frames: "
                                   << "front-buffer-fnv1a64 " << run.hash;
}

TEST(WindowsFrameReference, HashSeesEveryPixelAndByte)
{
    // The hash must tell frames apart that differ in one pixel, or in one byte of one pixel.
    std::vector<uint16_t> frame(VBOARD_WIDTH * VBOARD_HEIGHT, 0x1234);
    uint64_t base = frameHash(frame.data(), int(frame.size()));
    for (size_t at : {size_t(0), frame.size() / 2, frame.size() - 1}) {
        for (uint16_t change : {uint16_t(0x0001), uint16_t(0x0100)}) {
            frame[at] ^= change;
            EXPECT_NE(frameHash(frame.data(), int(frame.size())), base) << "pixel " << at;
            frame[at] ^= change;
        }
    }
    EXPECT_EQ(frameHash(frame.data(), int(frame.size())), base);
}
