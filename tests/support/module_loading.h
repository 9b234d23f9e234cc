// The built module loaded as a host loads it: the library, its header through the one export,
// and module 0 from the header.
#pragma once

#include <string>

#include "vis_module.h"

struct ModuleHandles {
    HMODULE library;
    VisHeader* header;
    VisModule* module;
};

// The module's file as the build made it, and the folder it and its textures are in (no
// closing slash).
const char* builtModulePath(void);
std::string builtModuleFolder(void);

// The header through `getHeader` (the module's export, however the host found it) and module 0
// from it. Empty on success, else what was missing.
std::string takeModule(VisGetHeaderFn getHeader, VisHeader** header, VisModule** module);

// LoadLibraryA(path), the header and module 0, with the owner window and the library's
// instance filled in as a host fills them. Empty on success, else why; on failure nothing stays
// loaded and `loaded` is empty.
std::string loadModule(ModuleHandles* loaded, const char* path, HWND owner);
// FreeLibrary when loaded; `loaded` is empty afterwards.
void unloadModule(ModuleHandles* loaded);
