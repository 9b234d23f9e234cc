// Starting and ending the visualization: sphereInit's steps in their order, and sphereQuit.
#include "device/display_startup.h"
#include "glide2x.h"
#include "plugin/control_window.h"
#include "plugin/entry_points.h"
#include "render/frame_pipeline.h"
#include "scene/angle_tables.h"
#include "scene/cloud_backdrop.h"
#include "scene/sphere_patches.h"

static int32_t reportStartFailure(const VisModule* module, const char* text)
{
    MessageBoxA(module->ownerWindow, text, "blah", MB_OK);
    return 1;
}

int32_t sphereInit(VisModule* module)
{
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = controlWndProc;
    windowClass.hInstance = module->moduleInstance;
    windowClass.lpszClassName = CONTROL_CLASS_NAME;
    if (!RegisterClassA(&windowClass))
        return reportStartFailure(module, "Error registering window class");

    // The host's window owns the control window, so it stays above the host and goes with it.
    controlWindow = CreateWindowExA(WS_EX_APPWINDOW | WS_EX_TOOLWINDOW, CONTROL_CLASS_NAME, module->moduleText,
                                    WS_VISIBLE | WS_SYSMENU, windowX, windowY, CONTROL_WINDOW_WIDTH,
                                    CONTROL_WINDOW_HEIGHT, module->ownerWindow, nullptr, module->moduleInstance,
                                    nullptr);
    if (controlWindow == nullptr)
        return reportStartFailure(module, "Error creating window");
    SetWindowLongPtrA(controlWindow, GWLP_USERDATA, (LONG_PTR)module);

    buildAngleTables();
    startDevice(module); // a missing board is reported there and does not stop start-up
    buildPatches();
    buildBackdrop();
    resetFrameState();
    return 0;
}

int32_t sphereQuit(VisModule* module)
{
    // The control window may already have shut the display down; Glide takes a second shutdown.
    grGlideShutdown();
    if (controlWindow != nullptr) {
        // Runs WM_DESTROY, which leaves the quit message in this thread's queue. The handle is
        // forgotten so that a later quit never destroys some other window given the same handle.
        DestroyWindow(controlWindow);
        controlWindow = nullptr;
    }
    return UnregisterClassA(CONTROL_CLASS_NAME, module->moduleInstance);
}
