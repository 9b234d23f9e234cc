// Loading the built module through LoadLibraryA, as a host with the Win32 stand-in loads it.
#include "module_loading.h"

// A load either fills all three handles or frees the library and leaves them empty, so
// unloadModule may follow either outcome.
std::string loadModule(ModuleHandles* loaded, const char* path, HWND owner)
{
    *loaded = ModuleHandles{};
    HMODULE library = LoadLibraryA(path);
    if (!library)
        return std::string("cannot load ") + path + ", error " + std::to_string(GetLastError());
    VisGetHeaderFn getHeader = (VisGetHeaderFn)(void*)GetProcAddress(library, VIS_GET_HEADER_NAME);
    std::string missing = takeModule(getHeader, &loaded->header, &loaded->module);
    if (!missing.empty()) {
        // takeModule can store the header before it fails on the module, so the handles are
        // emptied again along with this release.
        FreeLibrary(library);
        *loaded = ModuleHandles{};
        return missing;
    }
    loaded->library = library;
    loaded->module->ownerWindow = owner;
    loaded->module->moduleInstance = library;
    return "";
}

void unloadModule(ModuleHandles* loaded)
{
    if (loaded->library)
        FreeLibrary(loaded->library);
    *loaded = ModuleHandles{};
}
