// The library's face to the host: lyraboxVisGetHeader, the header, the one module record and the about box.
#include "plugin/entry_points.h"
#include "render/frame_pipeline.h"

#if defined(_WIN32)
#define VIS_EXPORT __declspec(dllexport)
#else
#define VIS_EXPORT __attribute__((visibility("default")))
#endif

static const char headerText[] =
    "Vorthane: a textured sphere that pulses with the bass over streaming clouds - https://vorthane.example/";

// Three lines joined by bare newlines; the host shows it as it stands, so no trailing newline.
static const char aboutText[] =
    "Vorthane, a Glide sphere for the Voodoo Graphics board, by the Vorthane team\n"
    "-- This is just a demonstration module, it really isn't\n"
    "   supposed to be enjoyable --";

static VisModule* moduleByIndex(int32_t index);

// The host reads both records by position and fills its own fields in place; the module only
// ever reads them, so they stay as stored here apart from what the host writes.
static VisModule visModule = {
    "Vorthane", // moduleText
    nullptr,    // ownerWindow
    nullptr,    // moduleInstance
    0,          // sampleRate
    0,          // channelCount
    25,         // latencyMillis
    25,         // delayMillis
    2,          // spectrumChannels
    0,          // waveformChannels
    {},         // spectrumBins
    {},         // waveformSamples
    sphereConfig,
    sphereInit,
    sphereRender,
    sphereQuit,
    0, // userValue
};

static VisHeader visHeader = {VIS_INTERFACE_VERSION, headerText, moduleByIndex};

static VisModule* moduleByIndex(int32_t index)
{
    // The library offers exactly one module.
    if (index == 0)
        return &visModule;
    return nullptr;
}

int32_t sphereConfig(VisModule* module)
{
    return MessageBoxA(module->ownerWindow, aboutText, "Configuration", MB_OK);
}

extern "C" VIS_EXPORT VisHeader* lyraboxVisGetHeader(void)
{
    return &visHeader;
}
