// The per-frame step shared by the offline render, the snapshot and the live player.
#include "frame_driver.h"

#include <cstring>
#include <ctime>

#include "host_status.h"

// Reads the monotonic clock, so setting the system's time cannot make a measured span negative.
// Only the difference between two calls means anything.
double hostSeconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + now.tv_nsec * 1e-9;
}

int64_t frameInstant(int64_t frame, int rate)
{
    // Multiplying before dividing keeps the fraction until the end: at 11025 samples a second
    // frame 1 gives 183 and frame 4 gives exactly 735, where adding up rounded steps would give
    // 732.
    return frame * rate / FRAME_RATE;
}

static void receivePicture(void* user, const uint16_t* pixels, uint32_t frameNumber)
{
    FrameDriver* driver = static_cast<FrameDriver*>(user);
    // The size is that of the array member, in bytes, so `pixels` must point to a full board
    // picture.
    memcpy(driver->pixels, pixels, sizeof driver->pixels);
    driver->swaps++;
}

static int framePrime(AudioWindow* window, AudioSource* source)
{
    // Asking for one sample is enough to tell a silent-but-real song from an empty one before a
    // run starts.
    int status = audioWindowFillTo(window, source, 1);
    if (status != HOST_OK) return status;
    if (window->filled == 0) {
        hostError("song %s holds no audio samples; give a song with sound in it", source->name);
        return HOST_BAD_INPUT;
    }
    return HOST_OK;
}

int frameSongOpen(const char* path, AudioSource* source, AudioWindow* window)
{
    int status = path ? audioDecodeOpen(source, path) : demoTrackOpen(source);
    if (status != HOST_OK) return status;
    status = audioWindowCreate(window, source->channelCount);
    if (status == HOST_OK) status = framePrime(window, source);
    // Once the source is open, a failure in either later step releases both window and source and
    // returns that step's status.
    if (status != HOST_OK) {
        audioWindowDestroy(window);
        audioSourceClose(source);
    }
    return status;
}

int frameDriverCreate(FrameDriver* driver, ModuleHost* host, AudioWindow* window, int rate, AudioSource* source,
                      InputScript* script)
{
    // Zeroing comes before the fields are set; it also clears the stage times, the counters and
    // the picture.
    memset(driver, 0, sizeof *driver);
    driver->host = host;
    driver->window = window;
    driver->source = source;
    driver->script = script;
    driver->rate = rate;
    // The spectrum comes first because it can fail: the board is handed the driver's address only
    // on success. The driver must then stay at that address until frameDriverDestroy.
    int status = spectrumCreate(&driver->spectrum);
    if (status != HOST_OK) return status;
    // The board shows every swap to the presenter; until the first, the picture is black.
    vboardSetPresenter(receivePicture, driver);
    return HOST_OK;
}

void frameDriverDestroy(FrameDriver* driver)
{
    // Detaches the board first, so no later swap writes into a driver that is gone.
    vboardSetPresenter(nullptr, nullptr);
    spectrumDestroy(&driver->spectrum);
}

int frameDriverFill(FrameDriver* driver, int64_t frame, bool* songOver)
{
    double start = hostSeconds();
    int rate = driver->rate;
    // Frame n needs the second half of its analysis window and its own span of sound.
    int64_t need = frameInstant(frame + 1, rate);
    int64_t windowEnd = frameInstant(frame, rate) + SPECTRUM_WINDOW / 2;
    if (windowEnd > need) need = windowEnd;
    // The song is over only when the source has ended and the frame's instant reaches the filled
    // count. With 1470 samples at 44.1 kHz, frame 1 (735) is still drawn and frame 2 (1470) is
    // not.
    int status = audioWindowFillTo(driver->window, driver->source, need);
    *songOver = driver->window->ended && frameInstant(frame, rate) >= driver->window->filled;
    driver->seconds[STAGE_DECODE] += hostSeconds() - start;
    return status;
}

void frameDriverStep(FrameDriver* driver, int64_t frame, bool* quit)
{
    double start = hostSeconds();
    ModuleHost* host = driver->host;
    // Injected before the pump, so scripted input takes effect in this same frame.
    if (driver->script) inputScriptInject(driver->script, frame, host->controlWindow);
    moduleHostPump(host);
    *quit = host->quitMessage;
    if (*quit) {
        driver->seconds[STAGE_MODULE] += hostSeconds() - start;
        return;
    }
    double analysed = hostSeconds();
    driver->seconds[STAGE_MODULE] += analysed - start;

    int channels = driver->window->channelCount;
    int rate = driver->rate;
    // Negative for the earliest frames, since the window is centred on the frame's instant and
    // frame 0 starts half a window before the song.
    int64_t first = frameInstant(frame, rate) - SPECTRUM_WINDOW / 2;
    float samples[SPECTRUM_WINDOW];
    for (int channel = 0; channel < channels; channel++) {
        audioWindowChannel(driver->window, channel, first, SPECTRUM_WINDOW, samples);
        spectrumAnalyse(&driver->spectrum, samples, driver->bins[channel]);
    }
    double rendered = hostSeconds();
    driver->seconds[STAGE_SPECTRUM] += rendered - analysed;

    moduleHostRender(host, channels, driver->bins);
    driver->framesDrawn++;
    driver->seconds[STAGE_MODULE] += hostSeconds() - rendered;
}
