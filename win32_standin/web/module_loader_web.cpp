// Modules on a web page. A page has no dynamic loader: its program is one WebAssembly instance
// with every library linked into it. A library is loaded from the file that stands for it in the
// page's file system (so a missing one fails as on Windows), and what it exports is what the
// instance exports under those names. An HMODULE is the address of the library's record here,
// as on Windows it is the address its image starts at. Paths are answered on drive Z, as the
// Linux stand-in answers them: /vorthane/vis_vrth.so is Z:\vorthane\vis_vrth.so.
#include <emscripten/exports.h>
#include <string.h>
#include <sys/stat.h>

#include "win32api.h"

// The program itself: the page's WebAssembly file, in the folder the page's files are kept in.
#define WEB_PROGRAM_PATH "/vorthane/vorthane.wasm"
#define WEB_PATH_MAX 4096
#define WEB_LIBRARIES_MAX 16

struct WebLibrary {
    char path[WEB_PATH_MAX];   // POSIX path it was loaded by; empty when the record is free
    int references;
};

// The page runs on one thread, so the records need no lock.
static WebLibrary libraries[WEB_LIBRARIES_MAX];

static bool isWindowsDrivePath(const char* name)
{
    return ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) && name[1] == ':';
}

// A Windows path on drive Z, or a POSIX path (either separator), as the POSIX path it names.
// Other drives name nothing here: false.
static bool posixPathFor(const char* name, char* path)
{
    if (isWindowsDrivePath(name)) {
        if (name[0] != 'Z' && name[0] != 'z') return false;
        name += 2;
    }
    size_t length = strlen(name);
    if (length == 0 || length >= WEB_PATH_MAX) return false;
    for (size_t i = 0; i <= length; i++) path[i] = name[i] == '\\' ? '/' : name[i];
    return true;
}

static WebLibrary* libraryOf(HMODULE module)
{
    for (WebLibrary& library : libraries)
        if (reinterpret_cast<HMODULE>(&library) == module && library.path[0]) return &library;
    return nullptr;
}

// Win32 (XP and later) truncation: a path that does not fit gives nSize - 1 characters and a NUL,
// the answer nSize and ERROR_INSUFFICIENT_BUFFER; one that fits gives its length without the NUL.
extern "C" DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize)
{
    const char* posix = WEB_PROGRAM_PATH;
    if (hModule) {
        WebLibrary* library = libraryOf(hModule);
        if (!library) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
        posix = library->path;
    }
    if (!lpFilename && nSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    char windows[WEB_PATH_MAX + 3] = "Z:";
    size_t length = 2;
    for (const char* c = posix; *c; c++) windows[length++] = *c == '/' ? '\\' : *c;
    windows[length] = '\0';
    if (length < nSize) {
        memcpy(lpFilename, windows, length + 1);
        return DWORD(length);
    }
    if (nSize > 0) {
        memcpy(lpFilename, windows, nSize - 1);
        lpFilename[nSize - 1] = '\0';
    }
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
}

// The file must exist and be a regular file; loading the same path again counts a reference.
extern "C" HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName)
{
    if (!lpLibFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    char path[WEB_PATH_MAX];
    struct stat status;
    if (!posixPathFor(lpLibFileName, path) || stat(path, &status) != 0 || !S_ISREG(status.st_mode)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    WebLibrary* unused = nullptr;
    for (WebLibrary& library : libraries) {
        if (library.path[0] && strcmp(library.path, path) == 0) {
            library.references++;
            return reinterpret_cast<HMODULE>(&library);
        }
        if (!library.path[0] && !unused) unused = &library;
    }
    if (!unused) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    memcpy(unused->path, path, strlen(path) + 1);
    unused->references = 1;
    return reinterpret_cast<HMODULE>(unused);
}

extern "C" FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName)
{
    if (!lpProcName || (reinterpret_cast<uintptr_t>(lpProcName) >> 16) == 0) {  // no ordinals here
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    if (hModule && !libraryOf(hModule)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // The instance's export of that name, as a function pointer (added to its function table
    // when the program never took its address itself); the program links with -lexports.js.
    void* function = emscripten_get_exported_function(lpProcName);
    if (!function) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(function);
}

extern "C" BOOL WINAPI FreeLibrary(HMODULE hLibModule)
{
    WebLibrary* library = libraryOf(hLibModule);
    if (!library) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    if (--library->references == 0) library->path[0] = '\0';
    return TRUE;
}
