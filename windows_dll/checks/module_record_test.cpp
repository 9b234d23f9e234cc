// The module seen from a host on real Windows: the one module found through the export, and both
// records read by byte offset as a host built by someone else would read them.
#include <string.h>

#include "recorder_fixture.h"

typedef void* (*ModuleByIndexEntry)(int32_t index);

// The loaded image's extent, from its own PE header: entry points must lie inside it.
static bool insideImage(HMODULE library, const void* address)
{
    auto* base = reinterpret_cast<const uint8_t*>(library);
    int32_t peHeader = readInt32(base, 0x3c);
    // SizeOfImage: the optional header starts 24 bytes into the PE header; the field is 56 in.
    uint32_t imageSize = static_cast<uint32_t>(readInt32(base, peHeader + 24 + 56));
    auto* at = static_cast<const uint8_t*>(address);
    return at > base && at < base + imageSize;
}

TEST_F(RecorderHost, HeaderFoundThroughTheOneExportReadsAtItsOffsets)
{
    load();
    auto getHeader = reinterpret_cast<void* (*)(void)>(procAddress(module.library, "lyraboxVisGetHeader"));
    ASSERT_NE(getHeader, nullptr);
    EXPECT_EQ(getHeader(), module.header) << "the same header on every call";
    // What a C++-mangled, stdcall-decorated or internal name would look like is not there.
    for (const char* other : {"_lyraboxVisGetHeader", "lyraboxVisGetHeader@0", "sphereInit", "moduleByIndex"})
        EXPECT_EQ(procAddress(module.library, other), nullptr) << other;

    EXPECT_EQ(readInt32(module.header, HeaderVersion), 0x101);
    auto* text = static_cast<const char*>(readPointer(module.header, HeaderText));
    ASSERT_NE(text, nullptr);
    EXPECT_NE(strstr(text, "://"), nullptr) << "the description ends in a web address: " << text;

    auto byIndex = reinterpret_cast<ModuleByIndexEntry>(readPointer(module.header, HeaderModuleByIndex));
    ASSERT_TRUE(insideImage(module.library, reinterpret_cast<void*>(byIndex)));
    EXPECT_EQ(byIndex(0), module.record);
    EXPECT_EQ(byIndex(0), module.record);
    for (int32_t index : {1, 2, -1, 0x7fffffff, static_cast<int32_t>(0x80000000)})
        EXPECT_EQ(byIndex(index), nullptr) << "index " << index;
}

TEST_F(RecorderHost, FreshRecordHoldsItsStoredValuesAtTheirOffsets)
{
    // Loaded, not filled: the host fields are still the module's zeros. The fixture's fill comes
    // after, so read a pristine copy of the record first.
    std::string why;
    LoadedModule fresh = loadModule(moduleFolder() + "vis_vrth.dll", &why);
    ASSERT_EQ(why, "");
    const uint8_t* record = fresh.record;
    EXPECT_STREQ(static_cast<const char*>(readPointer(record, ModuleText)), "Vorthane");
    struct Field {
        int offset;
        int32_t value;
    } fields[] = {{ModuleOwnerWindow, 0}, {ModuleInstance, 0}, {ModuleSampleRate, 0}, {ModuleChannelCount, 0},
                  {ModuleLatency, 25}, {ModuleDelay, 25}, {ModuleSpectrumChannels, 2}, {ModuleWaveformChannels, 0},
                  {ModuleUserValue, 0}};
    for (const Field& field : fields)
        EXPECT_EQ(readInt32(record, field.offset), field.value) << "field at offset " << field.offset;
    int nonZeroBytes = 0;
    for (int at = ModuleSpectrumBins; at < ModuleConfigEntry; at++)
        nonZeroBytes += record[at] != 0;
    EXPECT_EQ(nonZeroBytes, 0) << "spectrum and waveform arrays, offsets 36 to 2339";

    void* entries[4];
    for (int i = 0; i < 4; i++) {
        entries[i] = readPointer(record, ModuleConfigEntry + 4 * i);
        EXPECT_TRUE(insideImage(fresh.library, entries[i])) << "entry point at offset " << ModuleConfigEntry + 4 * i;
        for (int j = 0; j < i; j++)
            EXPECT_NE(entries[i], entries[j]);
    }
    unloadModule(&fresh);
}
