// The Glide entry points the Windows board wraps: opening, swapping and shutting down also open,
// refresh and close the display window. The .def exports Glide's names for these wrappers.
#include "glide2x.h"
#include "win32api.h"

#include "display_window.h"
#include "vboard.h"

extern "C" FxBool FX_CALL displaySstWinOpen(FxU32 hWnd, GrScreenResolution_t resolution, GrScreenRefresh_t refresh,
                                            GrColorFormat_t colorFormat, GrOriginLocation_t origin, int colorBuffers,
                                            int auxBuffers)
{
    FxBool opened = grSstWinOpen(hWnd, resolution, refresh, colorFormat, origin, colorBuffers, auxBuffers);
    if (opened)
        displayWindowOpen();
    return opened;
}

extern "C" void FX_CALL displayBufferSwap(int swapInterval)
{
    grBufferSwap(swapInterval);
    displayWindowShowFrame();
}

extern "C" void FX_CALL displayGlideShutdown(void)
{
    grGlideShutdown();
    displayWindowClose();
}

// The C runtime's start-up code calls this when the library is loaded and unloaded.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    enum { DllProcessDetach = 0, DllProcessAttach = 1 };
    if (reason == DllProcessAttach) {
        displayWindowSetInstance(instance);
        // A player that knows nothing of this board calls the module as fast as it returns;
        // like a real board, the swap waits for the next 60 Hz retrace. Hosts of our own that
        // render offline turn this off (vboardSetRealTime(0)).
        vboardSetRealTime(1);
    }
    // At unload the window procedure is about to vanish: no window of ours may stay behind.
    if (reason == DllProcessDetach && reserved == nullptr)
        displayWindowClose();
    return TRUE;
}
