// Scripted input for reproducible runs: "120:key 0x20; 200:move 300,200; 240:click" puts a
// user's keys, clicks, drags and close button into the control window at given frames.
#pragma once

#include <cstdint>

#include "win32api.h"

enum ScriptAction { SCRIPT_KEY, SCRIPT_KEY_DOWN, SCRIPT_KEY_UP, SCRIPT_ALT_KEY, SCRIPT_CLICK, SCRIPT_MOVE, SCRIPT_CLOSE };

struct ScriptEvent {
    int64_t frame;        // injected before this frame's messages are dispatched
    ScriptAction action;
    int a, b;             // key code; or x, y
};

#define SCRIPT_EVENTS_MAX 256

struct InputScript {
    int count;
    int next;             // the first event not yet injected
    ScriptEvent events[SCRIPT_EVENTS_MAX];
};

// Parses `text`; on a mistake writes one line naming it into `error` and returns HOST_USAGE.
int inputScriptParse(InputScript* script, const char* text, char* error, int errorSize);

// Injects every event due at or before `frame` into `controlWindow`; returns how many.
// Events meant for a control window that does not exist are dropped, as a desktop would.
int inputScriptInject(InputScript* script, int64_t frame, HWND controlWindow);
