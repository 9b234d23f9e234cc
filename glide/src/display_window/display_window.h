// The board's 640x480 display shown in a desktop window on Windows, where no board drives a monitor.
#pragma once

// Opens the window (once per open display) on the calling thread; a failure leaves the board
// drawing unseen, as a board with its monitor switched off.
void displayWindowOpen(void);

// Copies the board's front buffer into the window.
void displayWindowShowFrame(void);

// Closes the window and removes its class, so nothing of the display outlives the shutdown.
void displayWindowClose(void);

// The board library's own instance, for the window class; set when the library is loaded.
void displayWindowSetInstance(HINSTANCE instance);
