// Drives the real module against the board with a fixed pseudo-random loud bass spectrum.
#include "module_driver.h"

#include <string.h>
#include <unistd.h>

#include "module_loading.h"

std::string binFolder()
{
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return ".";
    self[length] = 0;
    char* slash = strrchr(self, '/');
    if (slash != nullptr) *slash = 0;
    return self;
}

std::string startModule(ModuleDriver* driver)
{
    *driver = ModuleDriver{};
    std::string path = binFolder() + "/vis_vrth.so";
    if (access(path.c_str(), R_OK) != 0) return "no module at " + path + "; build the vis_vrth target";
    for (const char* texture : {"/tripper3p.3df", "/clouds2.3df"})
        if (access((binFolder() + texture).c_str(), R_OK) != 0)
            return std::string("no ") + (texture + 1) + " in " + binFolder() + "; build the default_textures target";
    ModuleHandles loaded;
    std::string why = loadModule(&loaded, path.c_str(), nullptr);
    if (!why.empty()) return why;
    driver->library = loaded.library;
    driver->module = loaded.module;
    driver->module->sampleRate = 44100;
    driver->module->channelCount = 2;
    if (driver->module->initEntry(driver->module) != 0) {
        driver->module = nullptr;
        stopModule(driver);
        return "the module did not start";
    }
    return "";
}

// A loud song's spectrum: the ten lowest bins of both channels high and changing from frame to
// frame, the rest lower; the same numbers on every run.
static void fillSpectrum(VisModule* module, uint32_t frame)
{
    uint32_t state = 0x9E3779B9u ^ (frame * 2654435761u);
    for (int channel = 0; channel < 2; channel++)
        for (int bin = 0; bin < VIS_SPECTRUM_BINS; bin++) {
            state = state * 1664525u + 1013904223u;
            uint32_t noise = state >> 24;
            module->spectrumBins[channel][bin] = (uint8_t)(bin < 10 ? 160 + noise % 96 : noise % 64);
        }
}

void renderModuleFrame(ModuleDriver* driver)
{
    fillSpectrum(driver->module, driver->frame);
    driver->module->renderEntry(driver->module);
    driver->frame++;
}

void stopModule(ModuleDriver* driver)
{
    if (driver->module != nullptr) driver->module->quitEntry(driver->module);
    // Whatever the control window left in this thread's queue goes with it.
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
    if (driver->library != nullptr) FreeLibrary(driver->library);
    *driver = ModuleDriver{};
}
