// Fuzz target for the control window: random messages, injected input and frames between start and quit, with the lifecycle's promises checked.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "control_window.h"
#include "host_window.h"
#include "module_loading.h"
#include "vboard.h"
#include "vis_module.h"
#include "w32sim.h"
#include "win32api.h"

// The input, read a few bytes at a time; past its end every read gives zero.
struct ByteCursor {
    const uint8_t* data;
    size_t size;
    size_t at;
};

static uint32_t takeBytes(ByteCursor* cursor, int count)
{
    uint32_t value = 0;
    for (int i = 0; i < count; i++) {
        value <<= 8;
        if (cursor->at < cursor->size) value |= cursor->data[cursor->at++];
    }
    return value;
}

static bool cursorDone(const ByteCursor* cursor)
{
    return cursor->at >= cursor->size;
}

// The host this target plays: one library load, one hidden host window, for the whole run.
struct FuzzHost {
    HMODULE library;
    VisModule* module;
    HWND hostWindow;
    int baseWindows;
    int baseClasses;
    int hostKeyUps;             // WM_KEYUP reaching the host window
    WPARAM lastKeyUpW;
    LPARAM lastKeyUpL;
};
static FuzzHost host;

static void fault(const char* what)
{
    fprintf(stderr, "window fuzz: %s\n", what);
    abort();
}

static LRESULT CALLBACK hostWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_KEYUP) {
        host.hostKeyUps++;
        host.lastKeyUpW = wParam;
        host.lastKeyUpL = lParam;
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

static int answerBox(void*, HWND, LPCSTR, LPCSTR, UINT)
{
    return IDOK;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    host.hostWindow = createHostWindow("FuzzHost", hostWndProc);
    if (!host.hostWindow) fault("cannot make the host window");
    ModuleHandles loaded;
    std::string why = loadModule(&loaded, builtModulePath(), host.hostWindow);
    if (!why.empty()) fault(why.c_str());
    host.library = loaded.library;
    host.module = loaded.module;
    watchControlWindow();
    w32simSetMessageBoxHandler(answerBox, nullptr);
    host.baseWindows = w32simWindowCount();
    host.baseClasses = w32simClassCount();
    return 0;
}

// Messages worth aiming at: those the procedure answers, those the default handling acts on,
// and a few it passes through untouched.
static const UINT messageTable[] = {
    WM_NULL,     WM_CREATE,   WM_DESTROY,       WM_MOVE,        WM_SIZE,           WM_ACTIVATE,
    WM_SETFOCUS, WM_KILLFOCUS, WM_PAINT,        WM_CLOSE,       WM_QUIT,           WM_ERASEBKGND,
    WM_SHOWWINDOW, WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_NCCREATE, WM_NCDESTROY, WM_NCPAINT,
    WM_KEYDOWN,  WM_KEYUP,    WM_CHAR,          WM_SYSKEYDOWN,  WM_SYSKEYUP,       WM_SYSCHAR,
    WM_SYSCOMMAND, WM_TIMER,  WM_MOUSEMOVE,     WM_LBUTTONDOWN, WM_LBUTTONUP,      WM_RBUTTONDOWN,
    WM_RBUTTONUP, WM_USER,
};

// Room for what the pointer-carrying messages point at; a real sender hands a valid record.
union MessageRecord {
    CREATESTRUCTA create;
    WINDOWPOS position;
};
static MessageRecord record;

struct FuzzMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

static FuzzMessage takeMessage(ByteCursor* cursor, HWND target)
{
    FuzzMessage m;
    uint32_t pick = takeBytes(cursor, 1);
    const uint32_t tableSize = sizeof messageTable / sizeof messageTable[0];
    m.message = pick < 2 * tableSize ? messageTable[pick % tableSize] : takeBytes(cursor, 2);
    m.wParam = (WPARAM)takeBytes(cursor, 4);
    m.lParam = (LPARAM)(int32_t)takeBytes(cursor, 4);
    if (m.message == WM_CREATE || m.message == WM_NCCREATE) {
        memset(&record, 0, sizeof record);
        record.create.x = (int)m.wParam;
        record.create.y = (int)m.lParam;
        record.create.lpszName = (takeBytes(cursor, 1) & 1) ? "renamed" : nullptr;
        m.lParam = (LPARAM)&record.create;
    } else if (m.message == WM_WINDOWPOSCHANGING || m.message == WM_WINDOWPOSCHANGED) {
        memset(&record, 0, sizeof record);
        record.position.hwnd = target;
        record.position.x = (int16_t)takeBytes(cursor, 2);
        record.position.y = (int16_t)takeBytes(cursor, 2);
        record.position.cx = (int16_t)takeBytes(cursor, 2);
        record.position.cy = (int16_t)takeBytes(cursor, 2);
        record.position.flags = takeBytes(cursor, 2);
        m.lParam = (LPARAM)&record.position;
    }
    return m;
}

// What one run of the visualization has seen so far.
struct RunState {
    HWND control;
    bool quitTaken;             // the host's loop has taken WM_QUIT: no more frames
    bool quitOwed;              // a key press, click or destroy reached the procedure: WM_QUIT must follow
    bool displayMayBeOpen;
    int keyUpsOwed;             // WM_KEYUP messages the procedure took for the host window
    WPARAM keyUpW;
    LPARAM keyUpL;
    RECT lastRect;              // the control window's outer rectangle, last seen
    bool haveRect;
};

static RECT rememberedRect;     // where the previous run left the window: the next one opens there
static bool haveRemembered;

// Notes what a message delivered to the control window's procedure obliges it to do.
static void noteDelivered(RunState* run, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_KEYDOWN || message == WM_LBUTTONDOWN) {
        run->quitOwed = true;
        run->displayMayBeOpen = false;
    }
    if (message == WM_DESTROY || message == WM_CLOSE) run->quitOwed = true;
    if (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE) run->quitOwed = true;
    if (message == WM_KEYUP) {
        run->keyUpsOwed++;
        run->keyUpW = wParam;
        run->keyUpL = lParam;
    }
}

static void checkKeyUps(RunState* run)
{
    if (host.hostKeyUps != run->keyUpsOwed) fault("a key release in the control window did not reach the host window once");
    if (run->keyUpsOwed && (host.lastKeyUpW != run->keyUpW || host.lastKeyUpL != run->keyUpL))
        fault("the host window got a key release with other parameters");
}

// The host's loop: dispatch everything waiting, watching what reaches the control window.
static void pumpMessages(RunState* run)
{
    MSG message;
    while (!run->quitTaken && PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            run->quitTaken = true;
            break;
        }
        if (message.hwnd == run->control && IsWindow(run->control)) {
            // TranslateMessage would add WM_CHAR; the procedure passes it on untouched.
            noteDelivered(run, message.message, message.wParam, message.lParam);
        }
        if (message.hwnd == host.hostWindow && message.message == WM_KEYUP) {
            DispatchMessageA(&message);
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    if (run->quitOwed && !run->quitTaken) fault("the control window was asked to end the visualization but no quit message came");
    if (!run->quitTaken) checkKeyUps(run);
}

static void watchRect(RunState* run)
{
    RECT outer;
    if (run->control && IsWindow(run->control) && GetWindowRect(run->control, &outer)) {
        run->lastRect = outer;
        run->haveRect = true;
    }
}

// Frames cost most of a run; a few per input reach every path a frame has.
#define MAX_FRAMES_PER_INPUT 12
static int framesLeft;

static void renderFrame(RunState* run, ByteCursor* cursor)
{
    VisModule* module = host.module;
    if (framesLeft-- <= 0) return;
    // channelCount is whatever a host might write: negative, zero, one, two, a thousand.
    module->channelCount = (int32_t)(int16_t)takeBytes(cursor, 2);
    uint8_t level = (uint8_t)takeBytes(cursor, 1);
    memset(module->spectrumBins, level, sizeof module->spectrumBins);
    module->spectrumBins[takeBytes(cursor, 1) & 1][takeBytes(cursor, 2) % VIS_SPECTRUM_BINS] = (uint8_t)takeBytes(cursor, 1);
    if (module->renderEntry(module) != 0) fault("sphereRender returned other than 0");
    if (!run->displayMayBeOpen && vboardDisplayOpen()) fault("the display is open after a key press shut it down");
}

static void runOneStep(RunState* run, ByteCursor* cursor)
{
    HWND control = run->control;
    uint32_t op = takeBytes(cursor, 1) % 11;
    switch (op) {
    case 0: {
        FuzzMessage m = takeMessage(cursor, control);
        PostMessageA(control, m.message, m.wParam, m.lParam);
        break;
    }
    case 1: {
        FuzzMessage m = takeMessage(cursor, control);
        if (IsWindow(control)) noteDelivered(run, m.message, m.wParam, m.lParam);
        SendMessageA(control, m.message, m.wParam, m.lParam);
        break;
    }
    case 2: {
        FuzzMessage m = takeMessage(cursor, control);
        MSG message = {control, m.message, m.wParam, m.lParam, 0, {0, 0}};
        if (IsWindow(control)) noteDelivered(run, m.message, m.wParam, m.lParam);
        DispatchMessageA(&message);
        break;
    }
    case 3: w32simKeyDown(control, takeBytes(cursor, 1), takeBytes(cursor, 1) & 1); break;
    case 4: w32simKeyUp(control, takeBytes(cursor, 1), takeBytes(cursor, 1) & 1); break;
    case 5: w32simLeftClick(control, (int16_t)takeBytes(cursor, 2), (int16_t)takeBytes(cursor, 2)); break;
    case 6: w32simUserMove(control, (int32_t)takeBytes(cursor, 4), (int32_t)takeBytes(cursor, 4)); break;
    case 7: w32simUserClose(control); break;
    case 8: pumpMessages(run); break;
    default: renderFrame(run, cursor); break;
    }
    watchRect(run);
}

static void drainQueue(void)
{
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message != WM_QUIT) DispatchMessageA(&message);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ByteCursor cursor = {data, size, 0};
    VisModule* module = host.module;
    host.hostKeyUps = 0;
    watchControlWindow();

    // The first byte may make start-up meet a refusal from the window manager (its low three
    // bits) and may hide the board (bit 3), which also makes the frames cheap.
    uint32_t startByte = takeBytes(&cursor, 1);
    uint32_t startFault = startByte % 8;
    if (startByte & 8) setenv("VORTHANE_NO_BOARD", "1", 1);
    else unsetenv("VORTHANE_NO_BOARD");
    framesLeft = MAX_FRAMES_PER_INPUT;
    if (startFault == 1) w32simFailNext(W32SIM_FAULT_REGISTER_CLASS, ERROR_NOT_ENOUGH_MEMORY);
    if (startFault == 2) w32simFailNext(W32SIM_FAULT_CREATE_WINDOW, ERROR_NOT_ENOUGH_MEMORY);
    int32_t started = module->initEntry(module);
    if (started != (startFault == 1 || startFault == 2 ? 1 : 0)) fault("sphereInit's result does not follow the window manager's");

    RunState run = {};
    run.control = watchedControlWindow();
    run.displayMayBeOpen = true;
    if (started == 0) {
        if (!run.control) fault("a started visualization has no control window");
        watchRect(&run);
        if (haveRemembered && (run.lastRect.left != rememberedRect.left || run.lastRect.top != rememberedRect.top))
            fault("the control window did not open where the last run left it");
        // The host's loop: steps from the input until it ends or the quit message is taken.
        for (int steps = 0; steps < 200 && !cursorDone(&cursor) && !run.quitTaken; steps++)
            runOneStep(&run, &cursor);
        if (!run.quitTaken) pumpMessages(&run);
    }

    bool windowLived = run.control && IsWindow(run.control);
    int32_t quitResult = module->quitEntry(module);
    drainQueue();
    if (started == 0 && !quitResult) fault("sphereQuit did not unregister the class after a start");
    if (vboardDisplayOpen()) fault("the display is open after sphereQuit");
    if (w32simWindowCount() != host.baseWindows) fault("windows are left after sphereQuit");
    if (w32simClassCount() != host.baseClasses) fault("classes are left after sphereQuit");
    if (w32simQueueLength() != 0) fault("messages are left in the queue");
    if (windowLived || (run.haveRect && started == 0)) {
        // The window's place outlives the run; with the window gone by the user's close, its
        // last place is kept as well.
        rememberedRect = run.lastRect;
        haveRemembered = run.haveRect;
    }
    return 0;
}
