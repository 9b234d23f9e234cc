// The control window shared by start-up and shut-down: its handle, remembered place and procedure.
#pragma once

#include "win32api.h"

#define CONTROL_CLASS_NAME "ZindVis"
#define CONTROL_WINDOW_WIDTH 288
#define CONTROL_WINDOW_HEIGHT 256

extern HWND controlWindow;
extern int32_t windowX;
extern int32_t windowY;

LRESULT CALLBACK controlWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
