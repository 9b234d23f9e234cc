// Watching for the module's control window through the stand-in's window observer.
#include "control_window.h"

#include <string.h>

#include "w32sim.h"

// The observer callback keeps the latest ZindVis window in this one static and clears it when that
// same window is destroyed, so readers get a live handle or null.
static HWND controlWindow;

static void noteWindow(void*, HWND window, W32simWindowEvent event)
{
    W32simWindowInfo info;
    if (event == W32SIM_WINDOW_CREATED && w32simGetWindowInfo(window, &info) && strcmp(info.className, "ZindVis") == 0)
        controlWindow = window;
    // Another window being destroyed, such as the host's, leaves the noted handle alone.
    if (event == W32SIM_WINDOW_DESTROYED && window == controlWindow)
        controlWindow = nullptr;
}

void watchControlWindow(void)
{
    controlWindow = nullptr;
    w32simSetWindowObserver(noteWindow, nullptr);
}

void stopWatchingControlWindow(void)
{
    w32simSetWindowObserver(nullptr, nullptr);
    controlWindow = nullptr;
}

HWND watchedControlWindow(void) { return controlWindow; }
