// The exported header, the module record as first loaded, and the about box.
#include <dlfcn.h>
#include <string.h>

#include "conformance_host.h"

// Checks what a host sees before it starts anything: the exported header, the record's initial
// values, the about box and the byte layout of both structures. The fixture loads the module and
// fills in the host's fields, so the test of initial values has to load it again. The layout test
// needs no loaded module and compares offsets alone.
TEST_F(ConformanceTest, HeaderAndModuleByIndex)
{
    VisHeader* header = loaded.header;
    EXPECT_EQ(header->interfaceVersion, 0x101);
    ASSERT_NE(header->headerText, nullptr);
    EXPECT_GT(strlen(header->headerText), 0u);
    VisGetHeaderFn getHeader = (VisGetHeaderFn)dlsym(loaded.library, VIS_GET_HEADER_NAME);
    // The same pointer on a second request shows that the header is one lasting object, not one
    // built per call.
    EXPECT_EQ(getHeader(), header);
    EXPECT_EQ(header->moduleByIndex(0), module);
    // Index 0 is the sole module; the neighbours, a negative index and both ends of the 32-bit
    // range must all give null.
    for (int32_t index : {1, 2, -1, 100, INT32_MIN, INT32_MAX})
        EXPECT_EQ(header->moduleByIndex(index), nullptr) << index;
    EXPECT_EQ(callLogCount(), 0) << "finding the module calls no platform function";
}

TEST_F(ConformanceTest, RecordAsLoaded)
{
    // A second, untouched load: the fixture has already filled the host's fields of this one.
    unloadModule(loaded);
    ASSERT_EQ(loadModule(loaded), "");
    const VisModule* fresh = loaded.module;
    ASSERT_NE(fresh->moduleText, nullptr);
    EXPECT_STREQ(fresh->moduleText, "Vorthane");
    EXPECT_EQ(fresh->ownerWindow, nullptr) << "a reload starts from zero: the library was really unloaded";
    EXPECT_EQ(fresh->moduleInstance, nullptr);
    EXPECT_EQ(fresh->sampleRate, 0);
    EXPECT_EQ(fresh->channelCount, 0);
    EXPECT_EQ(fresh->latencyMillis, 25);
    EXPECT_EQ(fresh->delayMillis, 25);
    EXPECT_EQ(fresh->spectrumChannels, 2);
    EXPECT_EQ(fresh->waveformChannels, 0);
    EXPECT_EQ(fresh->userValue, 0);
    // Both arrays hold 2 * 576 = 1152 bytes, so one zero block serves for both comparisons.
    static const uint8_t zeros[2][576] = {};
    EXPECT_EQ(memcmp(fresh->spectrumBins, zeros, sizeof zeros), 0);
    EXPECT_EQ(memcmp(fresh->waveformSamples, zeros, sizeof zeros), 0);
    VisEntry entries[] = {fresh->configEntry, fresh->initEntry, fresh->renderEntry, fresh->quitEntry};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NE(entries[i], nullptr) << i;
        // Comparing each entry with those before it covers all 6 pairs of the 4 entries.
        for (int j = 0; j < i; ++j)
            EXPECT_NE(entries[i], entries[j]) << i << " " << j;
    }
    // The fixture's pointer still led into the unloaded library and has to follow the new load.
    module = loaded.module;
}

// The about box: owned by the host's window, titled "Configuration", one OK button, the box's
// answer handed back; three lines joined by bare newlines.
TEST_F(ConformanceTest, AboutBox)
{
    // The second answer, 0, would expose an entry point that returns IDOK whatever the box says.
    for (int answer : {IDOK, 0}) {
        platformConfig()->messageBoxAnswer = answer;
        clearCallLog();
        EXPECT_EQ(module->configEntry(module), answer);
        // This check must be fatal, because the entry at index 0 is read next.
        ASSERT_EQ(callLogCount(), 1);
        const RecordedCall& box = *callLogEntry(0);
        EXPECT_STREQ(box.name, "MessageBoxA");
        EXPECT_EQ(box.args[0], (uint64_t)(uintptr_t)HOST_WINDOW);
        EXPECT_EQ(box.args[1], (uint64_t)MB_OK);
        EXPECT_STREQ(box.text[1], "Configuration");
        std::string text = box.text[0];
        size_t firstBreak = text.find('\n');
        ASSERT_NE(firstBreak, std::string::npos);
        EXPECT_GT(firstBreak, 0u) << "a credit line comes first";
        // The credit line is only required to be non-empty; everything after its newline is
        // compared exactly.
        EXPECT_EQ(text.substr(firstBreak + 1),
                  "-- This is just a demonstration module, it really isn't\n   supposed to be enjoyable --");
        EXPECT_EQ(text.find('\r'), std::string::npos);
    }
}

// The record as a host on 64-bit Linux reads it by position: the fields in their order with native widths.
struct HostHeader {
    int32_t interfaceVersion;
    const char* headerText;
    void* moduleByIndex;
};

// With 8-byte pointers the six integers start at 24, the spectrum at 48, the waveform at 1200, the
// entry points at 2352 and the user value at 2384, which makes 2392 bytes in all.
struct HostRecord {
    const char* moduleText;
    void* ownerWindow;
    void* moduleInstance;
    int32_t sampleRate, channelCount, latencyMillis, delayMillis, spectrumChannels, waveformChannels;
    uint8_t spectrumBins[2][576];
    uint8_t waveformSamples[2][576];
    void* entries[4];
    intptr_t userValue;
};

TEST(RecordLayout, ModuleReadsTheFieldsWhereAHostPutsThem)
{
    EXPECT_EQ(sizeof(VisHeader), sizeof(HostHeader));
    EXPECT_EQ(offsetof(VisHeader, headerText), offsetof(HostHeader, headerText));
    EXPECT_EQ(offsetof(VisHeader, moduleByIndex), offsetof(HostHeader, moduleByIndex));
    EXPECT_EQ(sizeof(VisModule), sizeof(HostRecord));
    EXPECT_EQ(offsetof(VisModule, channelCount), offsetof(HostRecord, channelCount));
    EXPECT_EQ(offsetof(VisModule, spectrumBins), offsetof(HostRecord, spectrumBins));
    EXPECT_EQ(offsetof(VisModule, waveformSamples), offsetof(HostRecord, waveformSamples));
    EXPECT_EQ(offsetof(VisModule, configEntry), offsetof(HostRecord, entries));
    // The quit entry is the fourth pointer, so it lies 3 * 8 = 24 bytes after the configuration
    // entry.
    EXPECT_EQ(offsetof(VisModule, quitEntry), offsetof(HostRecord, entries) + 3 * sizeof(void*));
    EXPECT_EQ(offsetof(VisModule, userValue), offsetof(HostRecord, userValue));
}
