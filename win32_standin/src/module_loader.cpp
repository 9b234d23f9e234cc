// Modules over the dynamic loader. An HMODULE is, as on Windows, the address the module's image
// starts at (its ELF header), so any loaded object's base names it. Paths are answered on drive
// Z, where Wine puts the POSIX root: /opt/vorthane/vis_vrth.so is Z:\opt\vorthane\vis_vrth.so.
#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>

#include "win32api.h"

namespace {

// What LoadLibraryA opened and FreeLibrary has not yet closed, by module base. Its own lock:
// dlopen and dlclose run constructors and destructors that may call back into us, so neither
// this lock nor the window manager's is held across them.
struct LoadedModules {
    std::mutex lock;
    std::map<uintptr_t, std::pair<void*, int>> opened;  // base -> (dlopen handle, references)
};

LoadedModules& loadedModules() {
    static LoadedModules* modules = new LoadedModules;
    return *modules;
}

bool isWindowsDrivePath(const char* name) {
    return ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) && name[1] == ':';
}

// A Windows path on drive Z, or a POSIX path (either separator), as the POSIX path it names.
// Other drives name nothing here: an empty answer.
std::string posixPathFor(const char* name) {
    std::string path;
    if (isWindowsDrivePath(name)) {
        if (name[0] != 'Z' && name[0] != 'z') return path;
        name += 2;
    }
    for (const char* c = name; *c; c++) path += *c == '\\' ? '/' : *c;
    return path;
}

std::string executablePath() {
    char buffer[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return length > 0 ? std::string(buffer, size_t(length)) : std::string();
}

// The object whose image starts at `base`, or false.
bool objectAt(HMODULE module, Dl_info& info) {
    return dladdr(reinterpret_cast<void*>(module), &info) && info.dli_fbase == reinterpret_cast<void*>(module);
}

int findMainProgram(dl_phdr_info* info, size_t, void* data) {
    // The first object the loader lists is the program; its image starts at its first segment.
    for (int i = 0; i < info->dlpi_phnum; i++) {
        if (info->dlpi_phdr[i].p_type == PT_LOAD && info->dlpi_phdr[i].p_offset == 0) {
            *static_cast<uintptr_t*>(data) = info->dlpi_addr + info->dlpi_phdr[i].p_vaddr;
            break;
        }
    }
    return 1;
}

uintptr_t mainProgramBase() {
    uintptr_t base = 0;
    dl_iterate_phdr(findMainProgram, &base);
    return base;
}

HMODULE baseOf(void* handle) {
    link_map* map = nullptr;
    Dl_info info;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !dladdr(map->l_ld, &info)) return nullptr;
    return static_cast<HMODULE>(info.dli_fbase);
}

// The loader's reason, as Win32 would give it.
DWORD errorForLoadFailure(const char* reason) {
    if (!reason) return ERROR_MOD_NOT_FOUND;
    if (strstr(reason, "undefined symbol")) return ERROR_PROC_NOT_FOUND;
    if (strstr(reason, "invalid ELF header") || strstr(reason, "wrong ELF class") ||
        strstr(reason, "file too short") || strstr(reason, "ELF file"))
        return ERROR_BAD_EXE_FORMAT;
    return ERROR_MOD_NOT_FOUND;
}

}  // namespace

// Win32 (XP and later) truncation: a path that does not fit gives nSize - 1 characters and a NUL,
// the answer nSize and ERROR_INSUFFICIENT_BUFFER; one that fits gives its length without the NUL.
extern "C" DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    std::string posix;
    Dl_info info;
    if (!hModule || reinterpret_cast<uintptr_t>(hModule) == mainProgramBase()) {
        posix = executablePath();
    } else if (objectAt(hModule, info) && info.dli_fname && info.dli_fname[0]) {
        char resolved[PATH_MAX];
        posix = realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
    } else {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    if (!lpFilename && nSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string windows = "Z:";
    for (char c : posix) windows += c == '/' ? '\\' : c;
    if (windows.size() < nSize) {
        memcpy(lpFilename, windows.c_str(), windows.size() + 1);
        return DWORD(windows.size());
    }
    if (nSize > 0) {
        memcpy(lpFilename, windows.data(), nSize - 1);
        lpFilename[nSize - 1] = '\0';
    }
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
}

// A path (POSIX, or Windows on drive Z) is opened as it is; a bare name is searched for as the
// dynamic loader searches. Imports are bound at once, as Windows binds them.
extern "C" HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName) {
    if (!lpLibFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string path = posixPathFor(lpLibFileName);
    if (path.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    dlerror();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        SetLastError(errorForLoadFailure(dlerror()));
        return nullptr;
    }
    HMODULE base = baseOf(handle);
    if (!base) {
        dlclose(handle);
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(loadedModules().lock);
    auto& entry = loadedModules().opened[reinterpret_cast<uintptr_t>(base)];
    entry.first = handle;
    entry.second++;
    return base;
}

// Only what the module itself exports is found, not what it imports, as on Windows.
extern "C" FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    if (!lpProcName || (reinterpret_cast<uintptr_t>(lpProcName) >> 16) == 0) {  // no ordinals here
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    Dl_info info;
    bool isProgram = !hModule || reinterpret_cast<uintptr_t>(hModule) == mainProgramBase();
    if (!isProgram && !objectAt(hModule, info)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    void* handle = dlopen(isProgram ? nullptr : info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    if (!handle) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    void* symbol = dlsym(handle, lpProcName);
    dlclose(handle);
    uintptr_t base = isProgram ? mainProgramBase() : reinterpret_cast<uintptr_t>(hModule);
    Dl_info owner;
    if (!symbol || !dladdr(symbol, &owner) || reinterpret_cast<uintptr_t>(owner.dli_fbase) != base) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

extern "C" BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
    void* handle = nullptr;
    {
        std::lock_guard<std::mutex> lock(loadedModules().lock);
        auto found = loadedModules().opened.find(reinterpret_cast<uintptr_t>(hLibModule));
        if (found == loadedModules().opened.end()) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return FALSE;
        }
        handle = found->second.first;
        if (--found->second.second == 0) loadedModules().opened.erase(found);
    }
    dlclose(handle);
    return TRUE;
}
