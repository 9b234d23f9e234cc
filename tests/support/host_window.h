// A host's own window, for the module to be owned by and to send the keys it does not use.
#pragma once

#include "win32api.h"

// Registers `className` with `procedure` and makes a hidden 100x100 overlapped window of it at
// the origin; null if either step fails.
HWND createHostWindow(const char* className, WNDPROC procedure);
// Destroys the window and unregisters its class.
void destroyHostWindow(HWND window, const char* className);
