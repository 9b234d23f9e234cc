// The host window the tests, benchmarks and fuzz targets own the module with.
#include "host_window.h"

HWND createHostWindow(const char* className, WNDPROC procedure)
{
    WNDCLASSA hostClass = {};
    hostClass.lpfnWndProc = procedure;
    hostClass.lpszClassName = className;
    if (!RegisterClassA(&hostClass))
        return nullptr;
    return CreateWindowExA(0, className, "host", WS_OVERLAPPED, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
}

void destroyHostWindow(HWND window, const char* className)
{
    if (window)
        DestroyWindow(window);
    UnregisterClassA(className, nullptr);
}
