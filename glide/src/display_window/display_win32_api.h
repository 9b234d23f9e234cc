// The parts of user32 and gdi32 the board's display window needs beyond win32api.h, declared
// from the published Win32 interface; used only by the Windows build of the board.
#pragma once

#include "win32api.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tagBITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight; // negative: the first row in memory is the top row
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
} BITMAPINFOHEADER;

// With BI_BITFIELDS the three colour masks follow the header where a palette would be.
typedef struct {
    BITMAPINFOHEADER bmiHeader;
    DWORD bmiMasks[3];
} BITMAPINFO_BITFIELDS;

static_assert(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER is 40 bytes");

#define BI_BITFIELDS 3
#define DIB_RGB_COLORS 0
#define SW_SHOWNOACTIVATE 4
#define WS_EX_NOACTIVATE 0x08000000L

// user32
HDC WINAPI GetDC(HWND hWnd);
int WINAPI ReleaseDC(HWND hWnd, HDC hDC);
BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow);
BOOL WINAPI AdjustWindowRectEx(RECT* lpRect, DWORD dwStyle, BOOL bMenu, DWORD dwExStyle);

// gdi32
int WINAPI SetDIBitsToDevice(HDC hdc, int xDest, int yDest, DWORD w, DWORD h, int xSrc, int ySrc, UINT StartScan,
                             UINT cLines, const void* lpvBits, const void* lpbmi, UINT ColorUse);

#ifdef __cplusplus
}
#endif
