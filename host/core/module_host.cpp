// The module host: library loading, the host window, and the module's calling order.
#include "module_host.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#ifndef _WIN32
#include <dlfcn.h>
#include <link.h>
#endif

#include "host_status.h"
#ifndef _WIN32
#include "w32sim.h"
#endif

#ifdef _WIN32
extern "C" HWND WINAPI FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName);
#endif

static const char hostClassName[] = "VorthaneHost";
static ModuleHost* windowHost;   // the one host whose window procedure is running

static LRESULT CALLBACK hostWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The control window posts its key releases here; a real player would use them for its
    // own shortcuts. The host counts them so a run can say they arrived.
    if (message == WM_KEYUP && windowHost && window == windowHost->hostWindow) {
        windowHost->hostKeyReleases++;
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

#ifndef _WIN32
static void observeWindow(void* user, HWND window, W32simWindowEvent event)
{
    ModuleHost* host = static_cast<ModuleHost*>(user);
    if (event == W32SIM_WINDOW_CREATED) {
        W32simWindowInfo info;
        if (w32simGetWindowInfo(window, &info) && strcmp(info.className, CONTROL_WINDOW_CLASS) == 0)
            host->controlWindow = window;
    }
    if (window != host->controlWindow || !window) return;
    if (host->listener) host->listener(host->listenerUser, window, int(event));
    if (event == W32SIM_WINDOW_DESTROYED) host->controlWindow = nullptr;
}
#endif

#ifndef _WIN32
static std::string folderOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The file this code runs from, and whether it is the program itself: the host is linked into
// the program (vorthane), or into a library a program loads (the GStreamer plug-in), and each
// finds the module relative to its own file. False when it cannot be told.
static bool hostCodeFile(std::string* file, bool* isProgram)
{
    *isProgram = true;
#ifdef __GLIBC__
    // The program's own entry in the loader's list has no name; a library's is its path.
    Dl_info info{};
    link_map* map = nullptr;
    if (dladdr1(reinterpret_cast<void*>(&moduleDefaultPath), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) && map &&
        map->l_name && map->l_name[0]) {
        *isProgram = false;
        *file = map->l_name;
        return true;
    }
#endif
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return false;
    file->assign(self, size_t(length));
    return true;
}
#endif

void moduleDefaultPath(char* path, int size)
{
#ifdef _WIN32
    char self[4096];
    DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
    char* slash = length > 0 && length < sizeof self ? strrchr(self, '\\') : nullptr;
    if (!slash) {
        snprintf(path, size, "%s", MODULE_FILE_NAME);
        return;
    }
    *slash = 0;
    snprintf(path, size, "%s\\%s", self, MODULE_FILE_NAME);
#else
    std::string file;
    bool isProgram;
    if (!hostCodeFile(&file, &isProgram)) {
        snprintf(path, size, "./%s", MODULE_FILE_NAME);
        return;
    }
    // In the build tree the module lies in bin/, beside the program and one folder above the
    // plug-in's bin/gstreamer-1.0/; installed, it lies in the module's folder, named relative
    // to the program's or the plug-in's own (cmake/install.cmake).
    std::string folder = folderOf(file);
    std::string built = (isProgram ? folder : folderOf(folder)) + "/" MODULE_FILE_NAME;
#ifdef MODULE_FROM_INSTALLED_PROGRAM
    std::string installed =
        folder + "/" + (isProgram ? MODULE_FROM_INSTALLED_PROGRAM : MODULE_FROM_INSTALLED_GST_PLUGIN) + "/" MODULE_FILE_NAME;
#else
    std::string installed = built;   // a build that installs nothing (the page)
#endif
    // A program looks first in the build tree it runs from, a plug-in first where GStreamer
    // installs it; when neither place holds the module, the first is the one the error names.
    const std::string& first = isProgram ? built : installed;
    const std::string& second = isProgram ? installed : built;
    bool onlySecond = access(first.c_str(), R_OK) != 0 && access(second.c_str(), R_OK) == 0;
    snprintf(path, size, "%s", (onlySecond ? second : first).c_str());
#endif
}

int moduleHostCreate(ModuleHost* host, const char* path)
{
    *host = ModuleHost{};
    snprintf(host->path, sizeof host->path, "%s", path);
    if (access(path, R_OK) != 0) {
        hostError("cannot find the module '%s'; build the vis_vrth target or give --module PATH", path);
        return HOST_MODULE;
    }
    host->library = LoadLibraryA(path);
    if (!host->library) {
        hostError("cannot load the module '%s' (error %u); is it a visualization module built for this system?",
                  path, unsigned(GetLastError()));
        return HOST_MODULE;
    }
    // GetProcAddress hands back a generic function pointer; the export's real type is the header getter.
    FARPROC export_ = GetProcAddress(host->library, VIS_GET_HEADER_NAME);
    VisGetHeaderFn getHeader = reinterpret_cast<VisGetHeaderFn>(reinterpret_cast<void*>(export_));
    if (!getHeader) {
        hostError("module '%s' has no %s export; it is not a visualization module", path, VIS_GET_HEADER_NAME);
        moduleHostDestroy(host);
        return HOST_MODULE;
    }
    host->header = getHeader();
    if (!host->header || !host->header->moduleByIndex) {
        hostError("module '%s' gives no header; it is not a visualization module", path);
        moduleHostDestroy(host);
        return HOST_MODULE;
    }
    host->module = host->header->moduleByIndex(0);
    if (!host->module || !host->module->initEntry || !host->module->renderEntry || !host->module->quitEntry ||
        !host->module->configEntry) {
        hostError("module '%s' offers no complete module 0; is it finished?", path);
        moduleHostDestroy(host);
        return HOST_MODULE;
    }

    // The host's own window, hidden: it owns the module's message boxes and control window.
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = hostWndProc;
    windowClass.lpszClassName = hostClassName;
    if (!RegisterClassA(&windowClass)) {
        hostError("cannot register the host's window class (error %u)", unsigned(GetLastError()));
        moduleHostDestroy(host);
        return HOST_MODULE;
    }
    host->classRegistered = true;
    windowHost = host;
    host->hostWindow =
        CreateWindowExA(0, hostClassName, "Vorthane host", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (!host->hostWindow) {
        hostError("cannot create the host's window (error %u)", unsigned(GetLastError()));
        moduleHostDestroy(host);
        return HOST_MODULE;
    }
#ifndef _WIN32
    w32simSetWindowObserver(observeWindow, host);
#endif
    host->module->ownerWindow = host->hostWindow;
    host->module->moduleInstance = reinterpret_cast<HINSTANCE>(host->library);
    return HOST_OK;
}

void moduleHostDestroy(ModuleHost* host)
{
    if (host->started) moduleHostStop(host);
#ifndef _WIN32
    w32simSetWindowObserver(nullptr, nullptr);
#endif
    if (host->hostWindow) DestroyWindow(host->hostWindow);
    host->hostWindow = nullptr;
    if (host->classRegistered) UnregisterClassA(hostClassName, nullptr);
    host->classRegistered = false;
    // Drain what destroying windows left for this thread (a quit message among them), so a
    // following run in the same process starts with an empty queue.
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
    if (windowHost == host) windowHost = nullptr;
    if (host->library) FreeLibrary(host->library);
    host->library = nullptr;
    host->module = nullptr;
    host->header = nullptr;
}

int moduleHostAbout(ModuleHost* host, int* result)
{
    *result = host->module->configEntry(host->module);
    return HOST_OK;
}

int moduleHostStart(ModuleHost* host)
{
    host->quitMessage = false;
    host->hostKeyReleases = 0;
    host->initResult = host->module->initEntry(host->module);
    if (host->initResult != 0) {
        hostError("the module failed to start (initEntry returned %d); see its message above", host->initResult);
        return HOST_MODULE;
    }
    host->started = true;
#ifdef _WIN32
    // The stand-in reports the control window as it is made; on Windows the host looks it up,
    // so that scripted input reaches it there too.
    host->controlWindow = FindWindowA(CONTROL_WINDOW_CLASS, nullptr);
#endif
    return HOST_OK;
}

void moduleHostPump(ModuleHost* host)
{
    MSG message;
    while (!host->quitMessage && PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            host->quitMessage = true;
            break;
        }
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

void moduleHostRender(ModuleHost* host, int channelCount, const uint8_t bins[][VIS_SPECTRUM_BINS])
{
    VisModule* module = host->module;
    module->channelCount = channelCount;
    for (int channel = 0; channel < VIS_MAX_CHANNELS; channel++)
        memcpy(module->spectrumBins[channel], bins[channel < channelCount ? channel : 0], VIS_SPECTRUM_BINS);
    module->renderEntry(module);
}

void moduleHostStop(ModuleHost* host)
{
    if (!host->started) return;
    host->started = false;
    host->quitResult = host->module->quitEntry(host->module);
    // Destroying the control window posts one more quit message: the run has ended already.
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) continue;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}
