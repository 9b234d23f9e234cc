// The calling thread's last-error code, as kernel32 keeps it.
#include "win32api.h"

static thread_local DWORD lastError = ERROR_SUCCESS;

extern "C" DWORD WINAPI GetLastError(void) { return lastError; }

extern "C" void WINAPI SetLastError(DWORD dwErrCode) { lastError = dwErrCode; }
