// The scripted kernel32 calls the device code makes: GetModuleFileNameA, GetLastError, SetLastError.
#include "fake_module_file.h"

#include <string.h>

// Answers the path query from state the tests script; an answer that fits leaves the last error
// alone, so a stale one survives success.
static char modulePath[1024] = "C:\\vis\\vis_vrth.dll";
static ModulePathCut pathCut = cutAsVista;
static bool pathFails;
static DWORD lastError;

void fakeModuleFile(const char* path, ModulePathCut cut)
{
    // The array's last byte is never written and stays zero, ending an overlong path.
    strncpy(modulePath, path, sizeof modulePath - 1);
    pathCut = cut;
    pathFails = false;
}

void fakeModuleFileFails(void) { pathFails = true; }
void fakeLastErrorStale(DWORD error) { lastError = error; }

extern "C" {

DWORD WINAPI GetLastError(void) { return lastError; }
void WINAPI SetLastError(DWORD error) { lastError = error; }

DWORD WINAPI GetModuleFileNameA(HMODULE, LPSTR buffer, DWORD size)
{
    if (pathFails) {
        lastError = ERROR_MOD_NOT_FOUND;
        return 0;
    }
    DWORD length = (DWORD)strlen(modulePath);
    // The terminator needs room too: the default 19-character path fits a size of 20, not 19.
    if (length < size) {
        memcpy(buffer, modulePath, length + 1);
        return length;
    }
    memcpy(buffer, modulePath, size);
    if (pathCut == cutAsVista) {
        buffer[size - 1] = '\0';
        lastError = ERROR_INSUFFICIENT_BUFFER;
    }
    return size;
}
}
