// The module copied into test folders and driven as a host drives it: load, start with standard output caught, frames, quit.
#include "module_copy.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "control_window.h"
#include "host_window.h"
#include "vboard.h"

std::string freshFolder(const char* tag)
{
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && base[0] ? base : "/tmp") + "/vorthane-" + tag + "-XXXXXX";
    // mkdtemp writes the chosen name over the six X's in place, so it needs a writable, null-ended
    // copy. If it fails the result is an empty string, which callers must check.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    return mkdtemp(buffer.data()) ? std::string(buffer.data()) : std::string();
}

bool makeFolders(const std::string& path)
{
    // Starting at 1 skips the leading slash, which would otherwise give an empty folder name. For
    // "/a/b" the folders made are "/a" and then "/a/b", parents first; one that already exists is
    // accepted.
    for (size_t at = 1; at <= path.size(); at++) {
        if (at == path.size() || path[at] == '/') {
            std::string part = path.substr(0, at);
            if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
        }
    }
    return true;
}

bool copyFile(const std::string& from, const std::string& to, long bytes)
{
    FILE* in = fopen(from.c_str(), "rb");
    if (!in) return false;
    FILE* out = fopen(to.c_str(), "wb");
    if (!out) {
        fclose(in);
        return false;
    }
    char buffer[65536];
    long left = bytes;
    size_t got;
    bool ok = true;
    // A negative count copies the whole file. Otherwise the copy ends when the count is used up or
    // the source runs out: with 60, one read takes 60 bytes and leaves 0. A count of 0 still
    // creates an empty file.
    while ((left < 0 || left > 0) && (got = fread(buffer, 1, left < 0 || left > (long)sizeof buffer ? sizeof buffer : (size_t)left, in)) > 0) {
        ok = ok && fwrite(buffer, 1, got, out) == got;
        if (left > 0) left -= (long)got;
    }
    fclose(in);
    // fclose comes first so that the file is closed even after a failed write; it also reports a
    // failure to flush the last buffered bytes.
    return fclose(out) == 0 && ok;
}

void removeTree(const std::string& path)
{
    struct stat info;
    // lstat does not follow a symbolic link, so a link is removed itself and its target is left
    // alone.
    if (lstat(path.c_str(), &info) != 0) return;
    if (S_ISDIR(info.st_mode)) {
        // A folder whose mode forbids listing or deleting could not be emptied, so its permissions
        // are restored first.
        chmod(path.c_str(), 0755);
        if (DIR* dir = opendir(path.c_str())) {
            while (dirent* entry = readdir(dir)) {
                if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
                    removeTree(path + "/" + entry->d_name);
            }
            closedir(dir);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

static LRESULT CALLBACK hostWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}

HWND hostWindow(void)
{
    static HWND window = nullptr;
    if (!window)
        window = createHostWindow("FaultsHost", hostWndProc);
    return window;
}

bool loadModuleFrom(ModuleRun* run, const std::string& folder, bool copyModule)
{
    *run = ModuleRun{};
    std::string path = folder + "/vis_vrth.so";
    if (copyModule && !copyFile(builtModulePath(), path)) return false;
    ModuleHandles loaded;
    // loadModule answers with an error text, empty on success. On failure the run stays cleared,
    // so a later quitAndUnload finds nothing to free.
    if (!loadModule(&loaded, path.c_str(), hostWindow()).empty()) return false;
    run->library = loaded.library;
    run->module = loaded.module;
    run->hostWindow = hostWindow();
    return true;
}

int32_t startModule(ModuleRun* run)
{
    // Standard output goes to a file while the module starts: its report lines are the result.
    fflush(stdout);
    FILE* caught = tmpfile();
    int saved = dup(1);
    dup2(fileno(caught), 1);
    int32_t result = run->module->initEntry(run->module);
    // The flush must come before descriptor 1 is put back, or lines still buffered would go to the
    // real output and be missing from run->printed.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    // Descriptor 1 was a duplicate sharing this file's offset, which the module's output has moved
    // to the end.
    rewind(caught);
    run->printed.clear();
    char buffer[512];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, caught)) > 0) run->printed.append(buffer, got);
    fclose(caught);
    return result;
}

void renderModule(ModuleRun* run, int32_t channelCount, uint8_t channel0Level, uint8_t channel1Level)
{
    run->module->channelCount = channelCount;
    memset(run->module->spectrumBins[0], channel0Level, VIS_SPECTRUM_BINS);
    memset(run->module->spectrumBins[1], channel1Level, VIS_SPECTRUM_BINS);
    run->module->renderEntry(run->module);
}

int32_t quitAndUnload(ModuleRun* run, bool callQuit)
{
    int32_t result = 0;
    if (run->module && callQuit) result = run->module->quitEntry(run->module);
    // Messages are drained while the library is still loaded, since one dispatched later could
    // enter a window procedure that is no longer mapped.
    pumpMessages();
    if (run->library) FreeLibrary(run->library);
    // A null library tells the fixture's TearDown that this run is already over.
    run->library = nullptr;
    run->module = nullptr;
    return result;
}

// The observer is set before any test runs, so every control window is seen being made.
static const bool observing = (watchControlWindow(), true);

static std::vector<uint16_t> frontBuffer(void)
{
    std::vector<uint16_t> pixels(VBOARD_WIDTH * VBOARD_HEIGHT, 0);
    // When there is no picture to read, the vector is empty, so no magenta is counted and the hash
    // keeps its starting value.
    if (!vboardReadFrontBuffer(pixels.data())) pixels.clear();
    return pixels;
}

int magentaPixels(void)
{
    int count = 0;
    // Red 255 becomes 31 in the top five bits (0xF800), green is 0 and blue becomes 31 (0x1F).
    for (uint16_t pixel : frontBuffer()) count += pixel == 0xF81F; // RGB565 of 0xFF00FF
    return count;
}

uint64_t frontBufferHash(void)
{
    uint64_t hash = 1469598103934665603ull; // FNV-1a over the pixels
    for (uint16_t pixel : frontBuffer()) {
        hash = (hash ^ (pixel & 0xFF)) * 1099511628211ull;
        hash = (hash ^ (pixel >> 8)) * 1099511628211ull;
    }
    return hash;
}
