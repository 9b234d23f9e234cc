// The conformance host's handles on the recording Win32 and Glide libraries beyond their Win32 and Glide names.
#pragma once

#include "win32api.h"

#ifdef __cplusplus
extern "C" {
#endif

// Glide side: forget the last texture description and start handles again at 0.
void resetRecordingGlide(void);
// The image buffers the module handed to gu3dfLoad since the last reset, with their sizes.
int loadedImageCount(void);
const void* loadedImageAt(int index);
unsigned loadedImageBytes(int index);
// Called from gu3dfLoad with the image buffer as it arrives, before the image is written.
typedef void (*ImageLoadHook)(const void* image, unsigned bytes);
void setImageLoadHook(ImageLoadHook hook);

// Win32 side: forget every class and window; the next window handle is firstWindowHandle().
void resetRecordingWin32(void);
HWND nextWindowHandle(void);
const CREATESTRUCTA* creationRecordAddress(void);
int windowExists(HWND window);
WNDPROC classProcedure(const char* className, HINSTANCE instance);
// Sends a message to a window's procedure as a dispatch would, recorded as "=>message".
LRESULT sendToWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Moves a window's outer rectangle to (x, y) and tells its procedure with WM_MOVE.
void moveWindowTo(HWND window, int x, int y);

#define CLIENT_OFFSET_X 3
#define CLIENT_OFFSET_Y 21
#define CLIENT_SHRINK_X 6
#define CLIENT_SHRINK_Y 24
#define FAKE_PAINT_DC ((HDC)(uintptr_t)0xDC00)
#define FIRST_WINDOW_HANDLE 0x10000
#define WINDOW_LIMIT 16

#ifdef __cplusplus
}
#endif
