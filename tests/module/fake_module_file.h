// A scripted GetModuleFileNameA for the device tests: the module's path and how a short buffer is answered.
#pragma once

#include "win32api.h"

typedef enum ModulePathCut {
    cutAsVista = 0, // truncated, terminated, returns nSize, last error ERROR_INSUFFICIENT_BUFFER
    cutAsXp = 1,    // truncated, not terminated, returns nSize, last error untouched
} ModulePathCut;

void fakeModuleFile(const char* path, ModulePathCut cut);
void fakeModuleFileFails(void);          // the next calls answer 0 with ERROR_MOD_NOT_FOUND
void fakeLastErrorStale(DWORD lastError); // leaves an old error behind before the module asks
