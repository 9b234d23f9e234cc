// The records the host and the module share, read by position: the header that
// lyraboxVisGetHeader returns and the module record with its four entry points.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "win32api.h"

#ifdef __cplusplus
extern "C" {
#endif

struct VisModule;

typedef int32_t (*VisEntry)(struct VisModule* module);

typedef struct VisHeader {
    int32_t interfaceVersion;                         // 0x101
    const char* headerText;                           // description, ending in a web address
    struct VisModule* (*moduleByIndex)(int32_t index);
} VisHeader;

#define VIS_SPECTRUM_BINS 576
#define VIS_MAX_CHANNELS 2

typedef struct VisModule {
    const char* moduleText;
    HWND ownerWindow;         // filled by the host
    HINSTANCE moduleInstance; // this library, filled by the host
    int32_t sampleRate;
    int32_t channelCount;     // filled by the host before every frame
    int32_t latencyMillis;
    int32_t delayMillis;
    int32_t spectrumChannels;
    int32_t waveformChannels;
    uint8_t spectrumBins[VIS_MAX_CHANNELS][VIS_SPECTRUM_BINS];
    uint8_t waveformSamples[VIS_MAX_CHANNELS][VIS_SPECTRUM_BINS];
    VisEntry configEntry;
    VisEntry initEntry;
    VisEntry renderEntry;
    VisEntry quitEntry;
    intptr_t userValue;
} VisModule;

typedef VisHeader* (*VisGetHeaderFn)(void);

#define VIS_GET_HEADER_NAME "lyraboxVisGetHeader"
#define VIS_INTERFACE_VERSION 0x101

#if INTPTR_MAX == INT32_MAX
// The host reads both records by position: these are the product's offsets.
static_assert(sizeof(VisHeader) == 12, "VisHeader is 12 bytes");
static_assert(offsetof(VisHeader, headerText) == 4, "headerText at 4");
static_assert(offsetof(VisHeader, moduleByIndex) == 8, "moduleByIndex at 8");
static_assert(offsetof(VisModule, ownerWindow) == 4, "ownerWindow at 4");
static_assert(offsetof(VisModule, moduleInstance) == 8, "moduleInstance at 8");
static_assert(offsetof(VisModule, sampleRate) == 12, "sampleRate at 12");
static_assert(offsetof(VisModule, channelCount) == 16, "channelCount at 16");
static_assert(offsetof(VisModule, latencyMillis) == 20, "latencyMillis at 20");
static_assert(offsetof(VisModule, delayMillis) == 24, "delayMillis at 24");
static_assert(offsetof(VisModule, spectrumChannels) == 28, "spectrumChannels at 28");
static_assert(offsetof(VisModule, waveformChannels) == 32, "waveformChannels at 32");
static_assert(offsetof(VisModule, spectrumBins) == 36, "spectrumBins at 36");
static_assert(offsetof(VisModule, waveformSamples) == 1188, "waveformSamples at 1188");
static_assert(offsetof(VisModule, configEntry) == 2340, "configEntry at 2340");
static_assert(offsetof(VisModule, initEntry) == 2344, "initEntry at 2344");
static_assert(offsetof(VisModule, renderEntry) == 2348, "renderEntry at 2348");
static_assert(offsetof(VisModule, quitEntry) == 2352, "quitEntry at 2352");
static_assert(offsetof(VisModule, userValue) == 2356, "userValue at 2356");
static_assert(sizeof(VisModule) == 2360, "VisModule is 2360 bytes");
#endif

#ifdef __cplusplus
}
#endif
