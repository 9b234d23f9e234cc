// Parsing and injecting scripted input through the stand-in's desktop interface.
#include "input_script.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host_status.h"
#ifndef _WIN32
#include "w32sim.h"
#endif

static const char* skipBlanks(const char* p)
{
    while (*p == ' ' || *p == '\t') p++;
    return p;
}

// Moves *p only on success. Base 0 also reads a leading zero as octal, so 010 is 8, and strtol
// accepts a sign, so callers check the range themselves.
static bool readNumber(const char** p, long* value)
{
    char* end = nullptr;
    *value = strtol(*p, &end, 0);   // base 0: 0x20 and 32 both work
    if (end == *p) return false;
    *p = end;
    return true;
}

// Stores a and b only when both numbers were read, so a failed pair leaves the caller's values
// alone; *p may already have moved.
static bool readPair(const char** p, int* a, int* b)
{
    long x, y;
    if (!readNumber(p, &x)) return false;
    *p = skipBlanks(*p);
    if (**p != ',') return false;
    (*p)++;
    *p = skipBlanks(*p);
    if (!readNumber(p, &y)) return false;
    *a = int(x);
    *b = int(y);
    return true;
}

static bool startsWord(const char* p, const char* word)
{
    size_t n = strlen(word);
    // The character after the word must not be a letter: "key 32" and "key32" match "key", but
    // "keys" does not. The cast keeps isalpha defined for bytes above 127.
    return strncmp(p, word, n) == 0 && !isalpha((unsigned char)p[n]);
}

int inputScriptParse(InputScript* script, const char* text, char* error, int errorSize)
{
    *script = InputScript{};
    const char* p = text;
    while (true) {
        p = skipBlanks(p);
        // Empty text and a trailing ';' both end here without an error, while an empty item
        // between two semicolons fails as a missing frame number.
        if (*p == 0) break;
        const char* itemStart = p;
        long frame;
        // This test only peeks past the blanks at the ':'; the step over it follows below.
        if (!readNumber(&p, &frame) || frame < 0 || *skipBlanks(p) != ':') {
            snprintf(error, errorSize, "--script: expected FRAME:ACTION at '%.30s'", itemStart);
            return HOST_USAGE;
        }
        p = skipBlanks(skipBlanks(p) + 1);
        // Checked before the action is read, so the store at the end of the loop stays inside the
        // array.
        if (script->count == SCRIPT_EVENTS_MAX) {
            snprintf(error, errorSize, "--script: more than %d events", SCRIPT_EVENTS_MAX);
            return HOST_USAGE;
        }
        ScriptEvent event{};
        event.frame = frame;
        bool ok = true;
        struct KeyWord { const char* word; ScriptAction action; } keyWords[] = {
            {"key", SCRIPT_KEY}, {"down", SCRIPT_KEY_DOWN}, {"up", SCRIPT_KEY_UP}, {"altkey", SCRIPT_ALT_KEY}};
        bool matched = false;
        for (const KeyWord& keyWord : keyWords) {
            if (!startsWord(p, keyWord.word)) continue;
            matched = true;
            p = skipBlanks(p + strlen(keyWord.word));
            long key;
            // Key codes run from 1 to 255.
            ok = readNumber(&p, &key) && key > 0 && key < 256;
            event.action = keyWord.action;
            event.a = int(key);
            break;
        }
        if (!matched) {
            if (startsWord(p, "click")) {
                event.action = SCRIPT_CLICK;
                p = skipBlanks(p + 5);
                event.a = 10;
                event.b = 10;
                // A bare "click" keeps the default point 10,10; anything else before the ';' must
                // be a full pair.
                if (*p && *p != ';') ok = readPair(&p, &event.a, &event.b);
            } else if (startsWord(p, "move")) {
                event.action = SCRIPT_MOVE;
                p = skipBlanks(p + 4);
                ok = readPair(&p, &event.a, &event.b);
            } else if (startsWord(p, "close")) {
                event.action = SCRIPT_CLOSE;
                p += 5;
            } else {
                ok = false;
            }
        }
        p = skipBlanks(p);
        // Text left over after a valid action is refused too, as in "120:close 5".
        if (!ok || (*p != ';' && *p != 0)) {
            snprintf(error, errorSize,
                     "--script: cannot read '%.30s' (actions: key VK, down VK, up VK, altkey VK, click [X,Y], move X,Y, close)",
                     itemStart);
            return HOST_USAGE;
        }
        // inputScriptInject stops at the first event that is not yet due, so the list must be in
        // frame order. Equal frames are allowed and keep their written order.
        if (script->count > 0 && event.frame < script->events[script->count - 1].frame) {
            snprintf(error, errorSize, "--script: frames must not go backwards at '%.30s'", itemStart);
            return HOST_USAGE;
        }
        script->events[script->count++] = event;
        if (*p == ';') p++;
    }
    return HOST_OK;
}

static void injectOne(const ScriptEvent& event, HWND window)
{
#ifndef _WIN32
    switch (event.action) {
    // Press and release go in together, within one frame; "down" and "up" hold a key across
    // frames.
    case SCRIPT_KEY:
        w32simKeyDown(window, UINT(event.a), FALSE);
        w32simKeyUp(window, UINT(event.a), FALSE);
        break;
    case SCRIPT_KEY_DOWN: w32simKeyDown(window, UINT(event.a), FALSE); break;
    case SCRIPT_KEY_UP: w32simKeyUp(window, UINT(event.a), FALSE); break;
    case SCRIPT_ALT_KEY:
        w32simKeyDown(window, UINT(event.a), TRUE);
        w32simKeyUp(window, UINT(event.a), TRUE);
        break;
    case SCRIPT_CLICK: w32simLeftClick(window, event.a, event.b); break;
    case SCRIPT_MOVE: w32simUserMove(window, event.a, event.b); break;
    case SCRIPT_CLOSE: w32simUserClose(window); break;
    }
#else
    // On Windows the desktop's own input is posted as the platform would post it.
    switch (event.action) {
    case SCRIPT_KEY:
        // Posted messages wait in the queue until the thread's next message pump.
        PostMessageA(window, WM_KEYDOWN, WPARAM(event.a), 1);
        PostMessageA(window, WM_KEYUP, WPARAM(event.a), LPARAM(0xC0000001u));
        break;
    case SCRIPT_KEY_DOWN: PostMessageA(window, WM_KEYDOWN, WPARAM(event.a), 1); break;
    case SCRIPT_KEY_UP: PostMessageA(window, WM_KEYUP, WPARAM(event.a), LPARAM(0xC0000001u)); break;
    case SCRIPT_ALT_KEY: PostMessageA(window, WM_SYSKEYDOWN, WPARAM(event.a), LPARAM(0x20000001)); break;
    // Packs y into the high 16 bits and x into the low 16: 300,200 becomes 0x00C8012C. The mask
    // stops a negative x from overwriting y.
    case SCRIPT_CLICK: PostMessageA(window, WM_LBUTTONDOWN, 1, LPARAM((event.b << 16) | (event.a & 0xFFFF))); break;
    // SWP_NOSIZE makes the two zeros for width and height ignored, so the window only moves.
    case SCRIPT_MOVE: SetWindowPos(window, nullptr, event.a, event.b, 0, 0, SWP_NOSIZE | SWP_NOZORDER); break;
    case SCRIPT_CLOSE: PostMessageA(window, WM_CLOSE, 0, 0); break;
    }
#endif
}

int inputScriptInject(InputScript* script, int64_t frame, HWND controlWindow)
{
    int injected = 0;
    // Comparing with <= also catches events whose frame was passed over, and `next` only moves
    // forward, so each event is taken once. With events at 120, 120 and 200, frame 120 takes two
    // and leaves `next` at 2.
    while (script->next < script->count && script->events[script->next].frame <= frame) {
        if (controlWindow) injectOne(script->events[script->next], controlWindow);
        script->next++;
        // Events dropped for want of a window are counted as well.
        injected++;
    }
    return injected;
}
