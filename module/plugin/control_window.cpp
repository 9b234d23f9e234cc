// The control window: its remembered place and the procedure that turns keys and clicks into the quit request.
#include "plugin/control_window.h"

#include "glide2x.h"
#include "plugin/vis_module.h"

HWND controlWindow = nullptr;
// Outer rectangle's top-left; outlives a stop and a start while the library stays loaded.
int32_t windowX = 50;
int32_t windowY = 50;

static void requestQuit(void)
{
    // The host ends the visualization when its thread takes the quit message; the display goes
    // dark at once so the user sees the press answered.
    PostQuitMessage(0);
    grGlideShutdown();
}

static void rememberPosition(HWND window)
{
    RECT outer;
    if (GetWindowRect(window, &outer)) {
        windowX = outer.left;
        windowY = outer.top;
    }
}

static void passKeyUpToOwner(HWND window, WPARAM wParam, LPARAM lParam)
{
    // The record's address is stored only after creation returns; a key release before that
    // (user data still 0) has no owner to go to.
    const VisModule* module = (const VisModule*)GetWindowLongPtrA(window, GWLP_USERDATA);
    if (module == nullptr)
        return;
    PostMessageA(module->ownerWindow, WM_KEYUP, wParam, lParam);
}

LRESULT CALLBACK controlWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case WM_MOVE:
        rememberPosition(window);
        return 0;
    case WM_PAINT: {
        // Nothing to draw: the picture goes to the board, not to this window.
        PAINTSTRUCT paint;
        BeginPaint(window, &paint);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_ERASEBKGND:
        return 0;
    case WM_KEYDOWN:
    case WM_LBUTTONDOWN:
        requestQuit();
        return 0;
    case WM_KEYUP:
        passKeyUpToOwner(window, wParam, lParam);
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}
