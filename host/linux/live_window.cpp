// The live stage's windows: the picture window, and the mirror of the module's control window
// with the desktop's events passed on to the stand-in (see live_window.h).
#include "live_window.h"

#include "host_status.h"
#include "live_feeds.h"
#include "vboard.h"

// Fills the mirror with the control window's colour: at its making and whenever the desktop
// shows it again (uncovered, or after the picture window left full screen).
static void paintControlWindow(LiveWindow* live)
{
    // A null surface means there is no mirror to paint: its window was not made or is already
    // gone, or SDL could not give a surface. Callers therefore need no check of their own.
    SDL_Surface* surface = live->control ? SDL_GetWindowSurface(live->control) : nullptr;
    if (!surface) return;
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 32, 32, 48));
    SDL_UpdateWindowSurface(live->control);
}

// SDL's key codes for letters are the lower-case ASCII codes, Windows' virtual keys the upper-case
// ones, so each run of keys is shifted as a block: SDLK_c is 'a' + 2 and gives 'A' + 2, 'C'. Keys
// outside the table give 0, which liveWindowHandleEvents takes as "do not pass on".
static UINT virtualKeyOf(SDL_Keycode key)
{
    if (key >= SDLK_a && key <= SDLK_z) return UINT('A' + (key - SDLK_a));
    if (key >= SDLK_0 && key <= SDLK_9) return UINT('0' + (key - SDLK_0));
    // F1 to F12 are consecutive in both numberings: F5 is four past F1, so 0x70 + 4 = 0x74.
    if (key >= SDLK_F1 && key <= SDLK_F12) return UINT(0x70 + (key - SDLK_F1));
    switch (key) {
    case SDLK_SPACE: return VK_SPACE;
    case SDLK_RETURN: return VK_RETURN;
    case SDLK_ESCAPE: return VK_ESCAPE;
    case SDLK_BACKSPACE: return 0x08;
    case SDLK_TAB: return 0x09;
    case SDLK_LEFT: return 0x25;
    case SDLK_UP: return 0x26;
    case SDLK_RIGHT: return 0x27;
    case SDLK_DOWN: return 0x28;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT: return 0x10;
    case SDLK_LCTRL:
    case SDLK_RCTRL: return 0x11;
    case SDLK_LALT:
    case SDLK_RALT: return VK_MENU;
    default: return 0;
    }
}

// The stand-in tells of the control window's life; the mirror follows it on the real desktop.
void liveWindowFollowControl(void* user, HWND window, int event)
{
    LiveWindow* live = static_cast<LiveWindow*>(user);
    W32simWindowInfo info;
    if (event == W32SIM_WINDOW_CREATED && w32simGetWindowInfo(window, &info)) {
        int width = info.rect.right - info.rect.left, height = info.rect.bottom - info.rect.top;
        live->control = SDL_CreateWindow(info.title, info.rect.left, info.rect.top, width, height, SDL_WINDOW_SHOWN);
        // The handle and rectangle are kept even when SDL made no window. The event handler asks
        // for a mirror as well as a handle, so nothing is passed on in that case.
        live->controlHandle = window;
        live->controlRect = info.rect;
        live->controlSeen = true;
        // Without its window on the desktop the run cannot be ended by a key press there; the
        // picture window's Escape or close still ends it, so the show goes on.
        if (!live->control)
            hostWarning("the control window cannot be shown on the display (%s); close the picture window or press "
                        "Escape to end the play", SDL_GetError());
        paintControlWindow(live);
    } else if (event == W32SIM_WINDOW_MOVED && live->control && w32simGetWindowInfo(window, &info)) {
        live->controlRect = info.rect;
        int x, y;
        SDL_GetWindowPosition(live->control, &x, &y);
        if (x != info.rect.left || y != info.rect.top) SDL_SetWindowPosition(live->control, info.rect.left, info.rect.top);
    } else if (event == W32SIM_WINDOW_DESTROYED) {
        // controlRect and controlSeen stay as they were: livePlay reads them for the summary after
        // runFinish, when this window may be gone.
        if (live->control) SDL_DestroyWindow(live->control);
        live->control = nullptr;
        live->controlHandle = nullptr;
    }
}

void liveWindowHandleEvents(LiveWindow* live)
{
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        // Looked up afresh for each event, since passing one on may lead the module to destroy its
        // window and the mirror with it. SDL numbers windows from 1, so 0 stands for no mirror.
        Uint32 controlId = live->control ? SDL_GetWindowID(live->control) : 0;
        Uint32 pictureId = SDL_GetWindowID(live->picture);
        HWND control = live->controlHandle;
        switch (event.type) {
        case SDL_QUIT: live->userStop = true; break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            bool down = event.type == SDL_KEYDOWN;
            if (controlId && event.key.windowID == controlId && control) {
                UINT key = virtualKeyOf(event.key.keysym.sym);
                BOOL alt = (event.key.keysym.mod & KMOD_ALT) != 0;
                if (key && down) w32simKeyDown(control, key, alt);
                if (key && !down) w32simKeyUp(control, key, alt);
            } else if (event.key.windowID == pictureId && down) {
                if (event.key.keysym.sym == SDLK_f) {
                    live->fullscreen = !live->fullscreen;
                    SDL_SetWindowFullscreen(live->picture, live->fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
                } else if (event.key.keysym.sym == SDLK_ESCAPE) {
                    live->userStop = true;
                }
            }
            break;
        }
        case SDL_MOUSEBUTTONDOWN:
            if (controlId && event.button.windowID == controlId && control && event.button.button == SDL_BUTTON_LEFT)
                w32simLeftClick(control, event.button.x, event.button.y);
            break;
        case SDL_WINDOWEVENT:
            if (controlId && event.window.windowID == controlId && control) {
                if (event.window.event == SDL_WINDOWEVENT_MOVED) {
                    W32simWindowInfo info;
                    if (w32simGetWindowInfo(control, &info) && (info.rect.left != event.window.data1 || info.rect.top != event.window.data2))
                        w32simUserMove(control, event.window.data1, event.window.data2);
                } else if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
                    w32simUserClose(control);
                } else if (event.window.event == SDL_WINDOWEVENT_EXPOSED) {
                    paintControlWindow(live);
                }
            } else if (event.window.windowID == pictureId && event.window.event == SDL_WINDOWEVENT_CLOSE) {
                // SDL sends SDL_QUIT for a close only when the last window goes, so with the
                // mirror still open the picture window's close has to be caught here.
                live->userStop = true;
            }
            break;
        default: break;
        }
    }
}

void liveWindowShow(LiveWindow* live, const uint16_t* pixels)
{
    // The pitch is in bytes, two for each RGB565 pixel: a row of 640 pixels would take 1280.
    SDL_UpdateTexture(live->texture, nullptr, pixels, VBOARD_WIDTH * 2);
    // The clear blackens the whole window, including the bars beside the scaled picture, which the
    // copy does not reach.
    SDL_SetRenderDrawColor(live->renderer, 0, 0, 0, 255);
    SDL_RenderClear(live->renderer);
    SDL_RenderCopy(live->renderer, live->texture, nullptr, nullptr);
    SDL_RenderPresent(live->renderer);
}

// Expects a zeroed LiveWindow, as livePlay makes it: the checks below take a null pointer to mean
// that a step failed. What was opened before a failure is left for liveWindowClose.
int liveWindowOpen(LiveWindow* live, const Options* options, const char* title, const char* hint)
{
    QuietStderr quiet;
    quietStderrBegin(&quiet);
    int failed = SDL_InitSubSystem(SDL_INIT_VIDEO);
    // Stderr comes back before any failure is reported, or the player's own line would be lost
    // with the backends'.
    quietStderrEnd(&quiet);
    if (failed != 0 || SDL_GetNumVideoDisplays() < 1) {
        hostError("no display to show the picture on (%s); %s", SDL_GetError(), hint);
        return HOST_NO_DEVICE;
    }
    // With no display SDL falls back to a driver that shows nothing ("offscreen"); a run would
    // then play to no window at all. Only a driver the user named himself may be such a one.
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    // An unset or empty SDL_VIDEODRIVER counts as no choice by the user.
    if (driver && (!asked || !asked[0]) && (SDL_strcmp(driver, "offscreen") == 0 || SDL_strcmp(driver, "dummy") == 0)) {
        hostError("no display to show the picture on (only SDL's '%s' driver started); %s", driver, hint);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return HOST_NO_DEVICE;
    }
    Uint32 flags = SDL_WINDOW_RESIZABLE | (options->fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    live->fullscreen = options->fullscreen;
    live->picture = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, VBOARD_WIDTH, VBOARD_HEIGHT, flags);
    // No vertical sync is asked for, so showing a frame does not add the display's pace to that of
    // the sound.
    if (live->picture) live->renderer = SDL_CreateRenderer(live->picture, -1, 0);
    if (live->renderer) {
        // Scaled to fit the window, the board's 4:3 kept with bars.
        SDL_RenderSetLogicalSize(live->renderer, VBOARD_WIDTH, VBOARD_HEIGHT);
        live->texture = SDL_CreateTexture(live->renderer, SDL_PIXELFORMAT_RGB565, SDL_TEXTUREACCESS_STREAMING, VBOARD_WIDTH,
                                          VBOARD_HEIGHT);
    }
    // Each step runs only if the one before it worked, so this one test covers window, renderer
    // and texture.
    if (!live->texture) {
        hostError("cannot open a window on the display (%s); %s", SDL_GetError(), hint);
        return HOST_NO_DEVICE;
    }
    return HOST_OK;
}

void liveWindowClose(LiveWindow* live)
{
    // Taken down in the reverse order of making, as the texture belongs to the renderer and the
    // renderer to its window. The pointers are cleared so that a second call does nothing.
    if (live->texture) SDL_DestroyTexture(live->texture);
    if (live->renderer) SDL_DestroyRenderer(live->renderer);
    if (live->picture) SDL_DestroyWindow(live->picture);
    if (live->control) SDL_DestroyWindow(live->control);
    live->texture = nullptr;
    live->renderer = nullptr;
    live->picture = nullptr;
    live->control = nullptr;
    live->controlHandle = nullptr;
}
