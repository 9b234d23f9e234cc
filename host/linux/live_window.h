// The live stage's windows through SDL2: the board's picture in a window of its own (scaled,
// full screen on F), and a real window on the desktop mirroring the module's control window,
// whose keys, clicks, moves and close go to the stand-in as the desktop delivers them.
#pragma once

#include <SDL2/SDL.h>
#include <cstdint>

#include "options.h"
#include "w32sim.h"

struct LiveWindow {
    SDL_Window* picture;
    SDL_Renderer* renderer;
    SDL_Texture* texture;
    SDL_Window* control;          // the mirror of the module's control window
    HWND controlHandle;
    RECT controlRect;             // the control window's outer rectangle when last seen
    bool controlSeen;
    bool fullscreen;
    bool userStop;                // the picture window was closed or Escape pressed
};

// The run's control window listener (user: the LiveWindow): the mirror made, moved and
// destroyed as the stand-in's window is.
void liveWindowFollowControl(void* user, HWND window, int event);

// Opens the picture window titled `title`. HOST_NO_DEVICE, with one line on stderr ending
// in `hint` (what to do instead), when there is no display to show it on.
int liveWindowOpen(LiveWindow* live, const Options* options, const char* title, const char* hint);
// Takes the desktop's events: the mirror's go to the stand-in; the picture window's F toggles
// full screen, its Escape or close sets userStop.
void liveWindowHandleEvents(LiveWindow* live);
// Shows a board picture (RGB565, VBOARD_WIDTH x VBOARD_HEIGHT).
void liveWindowShow(LiveWindow* live, const uint16_t* pixels);
// Destroys both windows; safe however far the opening got.
void liveWindowClose(LiveWindow* live);
