// The module's control window (class ZindVis), seen being made and destroyed through the
// Win32 stand-in's window observer.
#pragma once

#include "win32api.h"

// From now on, notes every control window made and destroyed (the stand-in has one observer:
// this takes it). Forgets any window seen before.
void watchControlWindow(void);
// Gives the observer up.
void stopWatchingControlWindow(void);
// The control window that exists now, or null.
HWND watchedControlWindow(void);
