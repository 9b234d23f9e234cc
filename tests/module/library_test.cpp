// The built library as the host sees it: its header and record, the about box, start-up's device calls, heap use per frame.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <regex>
#include <string>

#include "glide_recorder.h"
#include "heap_counter.h"
#include "loaded_module.h"

// Looks at the built library only through what a host can reach: the exported header, the module
// record's raw bytes and its four entries. The fixture loads the library before each test, and
// Glide calls land in a recorder whose log is compared by name and position, so a test resets that
// log before the step it examines. Tests that start the module end with quit and then pump,
// because destroying the control window leaves a quit message in the thread's queue.
TEST_F(LoadedModule, HeaderIsOneStaticRecord)
{
    VisGetHeaderFn getHeader = (VisGetHeaderFn)(void*)GetProcAddress(library, VIS_GET_HEADER_NAME);
    // Both calls must give the address the fixture got at load, so the header is one record and
    // not a fresh copy per call.
    EXPECT_EQ(getHeader(), header);
    EXPECT_EQ(getHeader(), header);
    EXPECT_EQ(header->interfaceVersion, 0x101);
    // A null text has to stop the test here, since the search below reads through the pointer.
    ASSERT_NE(header->headerText, nullptr);
    EXPECT_TRUE(std::regex_search(header->headerText, std::regex("^Vorthane.* https://[a-z0-9.-]+\\.[a-z]+/$")))
        << header->headerText;
    // Field order as the host reads it: version, text, function.
    EXPECT_EQ(offsetof(VisHeader, headerText), sizeof(void*));
    // The version and its padding together take one pointer's width: with 8-byte pointers the text
    // lies at 8 and the function at 16.
    EXPECT_EQ(offsetof(VisHeader, moduleByIndex), 2 * sizeof(void*));
}

TEST_F(LoadedModule, OneModuleAtIndexZero)
{
    EXPECT_EQ(header->moduleByIndex(0), module);
    EXPECT_EQ(header->moduleByIndex(0), module);
    // A negative index has to be refused as well as one past the end, so a check of the upper
    // bound alone would fail here.
    for (int32_t index : {1, 2, -1, INT32_MIN, INT32_MAX})
        EXPECT_EQ(header->moduleByIndex(index), nullptr) << index;
}

TEST_F(LoadedModule, RecordHoldsItsStoredValuesByPosition)
{
    // Native widths here: three pointers, six 32-bit fields, the two arrays, five pointers.
    const unsigned char* bytes = (const unsigned char*)module;
    // Offsets are built from the pointer size, so the same test holds for 32-bit and 64-bit
    // builds.
    const size_t p = sizeof(void*);
    // Copying the bytes out avoids the alignment and aliasing rules that a cast pointer would have
    // to meet.
    auto int32At = [bytes](size_t offset) {
        int32_t value;
        memcpy(&value, bytes + offset, sizeof value);
        return value;
    };
    auto pointerAt = [bytes](size_t offset) {
        void* value;
        memcpy(&value, bytes + offset, sizeof value);
        return value;
    };
    // With 8-byte pointers this gives ints 24, bins 48, samples 1200 and entries 2352; with 4-byte
    // pointers 12, 36, 1188 and 2340.
    const size_t ints = 3 * p, bins = ints + 24, samples = bins + 1152, entries = samples + 1152;
    // Equality with the plain sum (2392 bytes for 8-byte pointers) also shows that the compiler
    // put no padding between the fields.
    EXPECT_EQ(sizeof(VisModule), entries + 5 * p);
    EXPECT_STREQ((const char*)pointerAt(0), "Vorthane");
    EXPECT_EQ(pointerAt(p), owner);
    EXPECT_EQ(pointerAt(2 * p), (void*)library);
    const int32_t stored[6] = {0, 0, 25, 25, 2, 0}; // sampleRate, channelCount, latency, delay, spectrum, waveform
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(int32At(ints + 4 * i), stored[i]) << "32-bit field " << i;
    // An ASSERT ends the loop at the first non-zero byte instead of reporting up to 2304 of them.
    for (size_t i = bins; i < entries; i++)
        ASSERT_EQ(bytes[i], 0) << "array byte " << i - bins;
    EXPECT_EQ(pointerAt(entries), (void*)module->configEntry);
    EXPECT_EQ(pointerAt(entries + 4 * p), nullptr) << "userValue";
    // Only presence is checked here; which entry does what is settled by the next test.
    for (int i = 0; i < 4; i++)
        EXPECT_NE(pointerAt(entries + i * p), nullptr) << "entry " << i;
}

TEST_F(LoadedModule, EntriesAreConfigureInitialiseRenderQuitInThatOrder)
{
    // Each entry known by what it does.
    EXPECT_EQ(module->configEntry(module), IDOK);
    ASSERT_EQ(shownBoxes.size(), 1u);
    EXPECT_EQ(shownBoxes[0].caption, "Configuration");
    EXPECT_EQ(recorderCallCount(), 0);

    EXPECT_EQ(module->initEntry(module), 0);
    // The log must not be empty before its first call is read.
    ASSERT_GT(recorderCallCount(), 0);
    EXPECT_STREQ(recorderCall(0)->name, "grGlideInit");
    EXPECT_NE(controlWindow(), nullptr);

    recorderReset();
    EXPECT_EQ(module->renderEntry(module), 0);
    ASSERT_GT(recorderCallCount(), 0);
    EXPECT_STREQ(recorderCall(0)->name, "grBufferClear");
    EXPECT_STREQ(recorderCall(recorderCallCount() - 1)->name, "grBufferSwap");

    recorderReset();
    // This result is no error code: non-zero means the window class was unregistered, and 0 that
    // there was none.
    EXPECT_NE(module->quitEntry(module), 0);
    ASSERT_GT(recorderCallCount(), 0);
    EXPECT_STREQ(recorderCall(0)->name, "grGlideShutdown");
    EXPECT_EQ(controlWindow(), nullptr);
}

TEST_F(LoadedModule, AboutBoxIsThreeBareLines)
{
    // Two different answers show that the box's result is passed through and not replaced by a
    // constant; 0 is what MessageBox returns when it fails.
    for (int answer : {IDOK, 0}) {
        shownBoxes.clear();
        boxAnswer = answer;
        EXPECT_EQ(module->configEntry(module), answer) << "the box's own result";
        ASSERT_EQ(shownBoxes.size(), 1u);
        const ShownBox& box = shownBoxes[0];
        EXPECT_EQ(box.owner, owner);
        EXPECT_EQ(box.caption, "Configuration");
        EXPECT_EQ(box.type, (UINT)MB_OK);
        const std::string& text = box.text;
        EXPECT_EQ(text.find('\r'), std::string::npos);
        // With no newline at all, first is npos, adding 1 wraps to 0 and the second search finds
        // nothing either. The one ASSERT below therefore covers both zero and one newline.
        size_t first = text.find('\n'), second = text.find('\n', first + 1);
        ASSERT_NE(second, std::string::npos);
        EXPECT_EQ(text.find('\n', second + 1), std::string::npos);
        EXPECT_GT(first, 0u) << "a credit line";
        EXPECT_EQ(text.substr(first + 1, second - first - 1), "-- This is just a demonstration module, it really isn't");
        EXPECT_EQ(text.substr(second + 1), "   supposed to be enjoyable --");
    }
    EXPECT_EQ(controlWindow(), nullptr) << "configuring starts nothing";
}

TEST_F(LoadedModule, CallsReachTheRecorderAndTexturesLieBesideTheLibrary)
{
    // A start that finds no board prints an error line, so empty output shows that the board was
    // detected.
    testing::internal::CaptureStdout();
    ASSERT_EQ(init(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The recorder answered, so these are its calls and not the board's.
    EXPECT_EQ(glideCalls("grGlideInit"), 1);
    EXPECT_EQ(glideCalls("grSstWinOpen"), 1);
    // The order is kept, because it also decides the handles: the first file loaded gets handle 0,
    // the second handle 1.
    std::vector<std::string> opened;
    for (int i = 0; i < recorderCallCount(); i++)
        if (strcmp(recorderCall(i)->name, "gu3dfGetInfo") == 0)
            opened.push_back(recorderCall(i)->text);
    const std::string directory = moduleDirectoryAsWindowsPath();
    EXPECT_EQ(opened, (std::vector<std::string>{directory + "tripper3p.3df", directory + "clouds2.3df"}));
    // The sphere's texture is the first handle made, the clouds' the second.
    recorderReset();
    render();
    ASSERT_GT(recorderCallCount(), 12);
    EXPECT_EQ(recorderCall(2)->arg[0], 1.0) << "clouds";
    ASSERT_STREQ(recorderCall(12)->name, "guTexSource"); // the first patch's, after clear, cull, clouds, fan, cull
    EXPECT_EQ(recorderCall(12)->arg[0], 0.0) << "sphere";
    quit();
    pump();
}

TEST_F(LoadedModule, WithoutABoardStartUpStillSucceeds)
{
    recorderScript.hardwarePresent = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(init(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: no Voodoo Graphics!\n");
    // Selecting and opening are skipped, yet the state and texture calls listed below still go
    // out.
    EXPECT_EQ(glideCalls("grSstSelect"), 0);
    EXPECT_EQ(glideCalls("grSstWinOpen"), 0);
    const char* after[] = {"grColorMask", "grAlphaBlendFunction", "grDepthBufferMode", "gu3dfGetInfo", "gu3dfLoad",
                           "guTexAllocateMemory", "guTexDownloadMipMap", "gu3dfGetInfo", "gu3dfLoad",
                           "guTexAllocateMemory", "guTexDownloadMipMap", "grTexCombineFunction",
                           "guColorCombineFunction", "grCullMode"};
    // Two calls come before start-up finds that there is no board, and the 14 listed ones follow.
    ASSERT_EQ(recorderCallCount(), 2 + 14);
    for (int i = 0; i < 14; i++)
        EXPECT_STREQ(recorderCall(2 + i)->name, after[i]);
    EXPECT_NE(controlWindow(), nullptr);
    recorderReset();
    EXPECT_EQ(render(), 0) << "the frames run on no display";
    // Each of the eight patches is one guTexSource and 66 triangles, 67 calls, so the whole frame
    // makes 550.
    EXPECT_EQ(recorderCallCount(), 1 + 1 + 1 + 8 + 2 + 8 * 67 + 1);
    quit();
    pump();
}

TEST_F(LoadedModule, FramesTakeNothingFromTheHeap)
{
    ASSERT_EQ(init(), 0);
    // The counter does see an allocation made while it counts.
    void* (*volatile allocate)(size_t) = malloc;
    heapCountStart();
    // Calling through the volatile pointer keeps the compiler from removing an allocation whose
    // memory is never used.
    void* probe = allocate(24);
    long probed = heapCountStop();
    free(probe);
    ASSERT_EQ(probed, 1);

    for (int frame = 0; frame < 200; frame++) {
        module->channelCount = 2;
        // As 37 is odd, the 200 frames get 200 different bin values, so quiet and loud frames are
        // both covered.
        memset(module->spectrumBins[1], frame * 37 % 256, 10);
        // Resetting before the count starts keeps the recorder's own work out of it.
        recorderReset();
        heapCountStart();
        render();
        ASSERT_EQ(heapCountStop(), 0) << "frame " << frame;
    }
    quit();
    pump();
}
