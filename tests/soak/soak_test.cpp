// Long runs in one process: many starts and stops, many frames, many key presses between frames; window, class, queue and memory counts stay bounded.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "address_sanitizer.h"
#include "control_window.h"
#include "host_window.h"
#include "message_pump.h"
#include "module_loading.h"
#include "vboard.h"
#include "vis_module.h"
#include "w32sim.h"
#include "win32api.h"

// CI runs a short soak; scripts/soak sets the full counts through these variables.
static long soakCount(const char* variable, long fallback)
{
    // An unset variable, zero, a negative number and text that is no number all end at the
    // fallback, so a soak never runs zero passes.
    const char* text = getenv(variable);
    long value = text ? strtol(text, nullptr, 10) : 0;
    return value > 0 ? value : fallback;
}

// Kilobytes of a /proc/self/status line ("VmRSS", "VmHWM").
static long statusKilobytes(const char* key)
{
    FILE* status = fopen("/proc/self/status", "r");
    if (!status) return -1;
    char line[256];
    long value = -1;
    size_t keyLength = strlen(key);
    while (fgets(line, sizeof line, status)) {
        // The colon check keeps a key from matching a longer name that begins with it. strncmp has
        // matched keyLength characters by then, so the index is inside the line.
        if (strncmp(line, key, keyLength) == 0 && line[keyLength] == ':') value = strtol(line + keyLength + 1, nullptr, 10);
    }
    fclose(status);
    return value;
}

// At file scope because a window procedure is handed no fixture pointer; SetUp sets it back to 0
// for each test.
static int hostKeyUps;

static LRESULT CALLBACK hostWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_KEYUP) {
        hostKeyUps++;
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// Each test gets its own host window and loaded module, then goes through start, frames and stop
// by way of the module's entry points. The base counts are what stop must come back to, and the
// peaks feed the tests' limits and the printed summary.
class Soak : public ::testing::Test {
protected:
    HMODULE library = nullptr;
    VisModule* module = nullptr;
    HWND host = nullptr;
    int baseWindows = 0, baseClasses = 0;
    int peakWindows = 0, peakClasses = 0, peakQueue = 0;

    void SetUp() override
    {
        watchControlWindow();
        host = createHostWindow("SoakHost", hostWndProc);
        ASSERT_NE(host, nullptr);
        ModuleHandles loaded;
        ASSERT_EQ(loadModule(&loaded, builtModulePath(), host), "");
        library = loaded.library;
        module = loaded.module;
        // Taken with the host window and the library already in place, so stop does not mistake
        // these for something left behind.
        baseWindows = w32simWindowCount();
        baseClasses = w32simClassCount();
        hostKeyUps = 0;
    }
    void TearDown() override
    {
        // TearDown also runs after a failed SetUp, when library may still be null.
        if (library) FreeLibrary(library);
        destroyHostWindow(host, "SoakHost");
        drain();
        stopWatchingControlWindow();
        printf("soak: peak windows %d, classes %d, queue %d; VmHWM %ld kB\n", peakWindows, peakClasses, peakQueue,
               statusKilobytes("VmHWM"));
        RecordProperty("VmHWM_kB", std::to_string(statusKilobytes("VmHWM")));
    }
    int drain() { return pumpMessages(); }
    void notePeaks()
    {
        // This is a sample: what comes and goes between calls is not seen, so it has to run before
        // a drain when waiting messages should count.
        peakWindows = std::max(peakWindows, w32simWindowCount());
        peakClasses = std::max(peakClasses, w32simClassCount());
        peakQueue = std::max(peakQueue, w32simQueueLength());
    }
    void frame(long n)
    {
        module->channelCount = 2;
        // The fill byte steps by 7 and repeats after 256 frames, so the levels keep changing: n =
        // 37 gives 259 % 256 = 3.
        memset(module->spectrumBins, (int)(n * 7 % 256), sizeof module->spectrumBins);
        ASSERT_EQ(module->renderEntry(module), 0);
    }
    void start()
    {
        ASSERT_EQ(module->initEntry(module), 0);
        ASSERT_NE(watchedControlWindow(), nullptr);
    }
    void stop()
    {
        ASSERT_NE(module->quitEntry(module), 0);
        // Draining comes before the counts, since messages left over from the run would otherwise
        // still stand in the queue.
        drain();
        ASSERT_EQ(w32simWindowCount(), baseWindows);
        ASSERT_EQ(w32simClassCount(), baseClasses);
        ASSERT_EQ(w32simQueueLength(), 0);
    }
    // Resident memory may rise while allocator pools warm up, then must stay flat. Under the
    // address sanitizer freed blocks sit in its quarantine, so only the leak check counts there.
    void expectFlatMemory(long warmKilobytes, const char* what)
    {
#ifndef UNDER_ADDRESS_SANITIZER
        long now = statusKilobytes("VmRSS");
        // Growth must stay under 8192 kB: from 20000 kB, 28191 passes and 28192 fails.
        EXPECT_LT(now - warmKilobytes, 8 * 1024) << what << ": resident memory grew from " << warmKilobytes << " kB to "
                                                 << now << " kB";
#else
        (void)warmKilobytes;
        (void)what;
#endif
    }
};

TEST_F(Soak, StartsAndStopsInOneProcess)
{
    const long cycles = soakCount("VORTHANE_SOAK_CYCLES", 300);
    long warm = 0;
    for (long cycle = 0; cycle < cycles; cycle++) {
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_NO_FATAL_FAILURE(frame(cycle));
        notePeaks();
        ASSERT_NO_FATAL_FAILURE(stop());
        // The memory baseline is taken a tenth of the way in, past the first allocations: pass 30
        // of 300, or pass 0 when there are fewer than ten.
        if (cycle == cycles / 10) warm = statusKilobytes("VmRSS");
    }
    EXPECT_LE(peakWindows, baseWindows + 1);
    EXPECT_LE(peakClasses, baseClasses + 1);
    expectFlatMemory(warm, "starts and stops");
    printf("soak: %ld starts and stops\n", cycles);
}

TEST_F(Soak, FramesInOneRun)
{
    const long frames = soakCount("VORTHANE_SOAK_FRAMES", 600);
    ASSERT_NO_FATAL_FAILURE(start());
    long warm = 0;
    // Compared as a difference, so swaps made before this point do not count; unsigned subtraction
    // also stays right if the counter wraps.
    uint32_t swapsBefore = vboardSwapCount();
    for (long n = 0; n < frames; n++) {
        ASSERT_NO_FATAL_FAILURE(frame(n));
        if ((n & 1023) == 0) {
            // The host's loop between frames: nothing the module does piles up in the queue.
            ASSERT_EQ(drain(), 0);
            notePeaks();
        }
        if (n == frames / 10) warm = statusKilobytes("VmRSS");
    }
    EXPECT_EQ(vboardSwapCount() - swapsBefore, (uint32_t)frames);
    EXPECT_EQ(peakQueue, 0);
    expectFlatMemory(warm, "frames");
    ASSERT_NO_FATAL_FAILURE(stop());
    printf("soak: %ld frames\n", frames);
}

TEST_F(Soak, KeyPressesBetweenFramesEachEndARunThatTheHostStartsAgain)
{
    const long presses = soakCount("VORTHANE_SOAK_KEYS", 300);
    long warm = 0;
    ASSERT_NO_FATAL_FAILURE(start());
    for (long n = 0; n < presses; n++) {
        ASSERT_NO_FATAL_FAILURE(frame(n));
        ASSERT_TRUE(w32simKeyDown(watchedControlWindow(), 'A' + (UINT)(n % 26), FALSE));
        ASSERT_TRUE(w32simKeyUp(watchedControlWindow(), 'A' + (UINT)(n % 26), FALSE));
        // Sampled before the drain, which would leave the queue empty and hide what the key press
        // put there.
        notePeaks();
        // The press asks for the end and shuts the display; the release goes on to the host.
        ASSERT_GE(drain(), 1);
        ASSERT_EQ(vboardDisplayOpen(), 0);
        ASSERT_NO_FATAL_FAILURE(frame(n)); // a frame drawn before the host noticed: harmless
        ASSERT_NO_FATAL_FAILURE(stop());
        ASSERT_NO_FATAL_FAILURE(start());
        if (n == presses / 10) warm = statusKilobytes("VmRSS");
    }
    // Each pass ends with a new start, so one run is still open here.
    ASSERT_NO_FATAL_FAILURE(stop());
    EXPECT_EQ(hostKeyUps, presses) << "every key release reached the host window";
    EXPECT_LE(peakQueue, 4);
    expectFlatMemory(warm, "key presses");
    printf("soak: %ld key presses\n", presses);
}
