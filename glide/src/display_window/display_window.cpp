// The display window: a 640x480 client area that shows the board's front buffer after every swap.
#include "win32api.h"

#include "display_win32_api.h"
#include "display_window.h"
#include "vboard.h"

#include <stdint.h>
#include <stdio.h>

static const char displayClassName[] = "VorthaneBoardDisplay";

// Asks the window, from a thread that did not open it, to destroy itself on its own thread.
#define WM_DISPLAY_CLOSE (WM_USER + 1)

// Beside the control window's default place (50, 50, 288 wide), so neither hides the other.
enum { DisplayLeft = 360, DisplayTop = 40 };

// The window never takes the keyboard: keys belong to the module's control window, as they
// would with a real board, whose picture goes to a monitor and not to the desktop.
static const DWORD displayExStyle = WS_EX_NOACTIVATE;
static const DWORD displayStyle = WS_CAPTION;

static struct {
    HINSTANCE instance;
    HWND window;
    bool classRegistered;
    uint16_t frame[VBOARD_WIDTH * VBOARD_HEIGHT]; // the last frame shown, for repainting
} display;

static void paintFrame(HDC dc)
{
    BITMAPINFO_BITFIELDS info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = VBOARD_WIDTH;
    info.bmiHeader.biHeight = -VBOARD_HEIGHT; // the board's rows come top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 16;
    info.bmiHeader.biCompression = BI_BITFIELDS;
    info.bmiMasks[0] = 0xF800; // RGB565
    info.bmiMasks[1] = 0x07E0;
    info.bmiMasks[2] = 0x001F;
    SetDIBitsToDevice(dc, 0, 0, VBOARD_WIDTH, VBOARD_HEIGHT, 0, 0, 0, VBOARD_HEIGHT, display.frame, &info,
                      DIB_RGB_COLORS);
}

static LRESULT CALLBACK displayWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        if (dc != nullptr)
            paintFrame(dc);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_ERASEBKGND:
        return 1; // every pixel is painted from the frame
    case WM_CLOSE:
        return 0; // the display closes with the board, not with the user
    case WM_DISPLAY_CLOSE:
        DestroyWindow(window);
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

void displayWindowSetInstance(HINSTANCE instance) { display.instance = instance; }

static bool registerDisplayClass(void)
{
    if (display.classRegistered)
        return true;
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = displayWndProc;
    windowClass.hInstance = display.instance;
    windowClass.lpszClassName = displayClassName;
    // Left registered by a window closed from another thread: use it as it is.
    if (RegisterClassA(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        fprintf(stderr, "glide2x: cannot register the display window class (error %lu); frames are not shown\n",
                (unsigned long)GetLastError());
        return false;
    }
    display.classRegistered = true;
    return true;
}

void displayWindowOpen(void)
{
    if (display.window != nullptr && IsWindow(display.window))
        return;
    if (!registerDisplayClass())
        return;
    for (uint16_t& pixel : display.frame)
        pixel = 0;
    RECT outer = {0, 0, VBOARD_WIDTH, VBOARD_HEIGHT};
    AdjustWindowRectEx(&outer, displayStyle, FALSE, displayExStyle);
    display.window = CreateWindowExA(displayExStyle, displayClassName, "Vorthane display (software Voodoo Graphics)",
                                     displayStyle, DisplayLeft, DisplayTop, outer.right - outer.left,
                                     outer.bottom - outer.top, nullptr, nullptr, display.instance, nullptr);
    if (display.window == nullptr) {
        fprintf(stderr, "glide2x: cannot open the display window (error %lu); frames are not shown\n",
                (unsigned long)GetLastError());
        return;
    }
    ShowWindow(display.window, SW_SHOWNOACTIVATE);
}

void displayWindowShowFrame(void)
{
    if (display.window == nullptr || !vboardReadFrontBuffer(display.frame))
        return;
    HDC dc = GetDC(display.window);
    if (dc == nullptr)
        return;
    paintFrame(dc);
    ReleaseDC(display.window, dc);
}

void displayWindowClose(void)
{
    if (display.window != nullptr) {
        // Only the opening thread may destroy it; from any other the window is asked to go.
        if (!DestroyWindow(display.window) && IsWindow(display.window))
            PostMessageA(display.window, WM_DISPLAY_CLOSE, 0, 0);
        display.window = nullptr;
    }
    if (display.classRegistered && UnregisterClassA(displayClassName, display.instance))
        display.classRegistered = false;
}
