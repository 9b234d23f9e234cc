// The host side of the library tests: load by LoadLibraryA, a host window, the pump and the box recorder.
#include "loaded_module.h"

#include <string.h>

#include "control_window.h"
#include "glide_recorder.h"
#include "message_pump.h"
#include "module_loading.h"

// Plays the host for the library tests. Before each test it installs the box recorder, starts
// watching for the control window, creates a host window and loads the library with that window as
// owner; afterwards it undoes this. Boxes and key messages are collected in globals shared with
// the tests, which SetUp empties so nothing carries over from one test to the next.
std::vector<ShownBox> shownBoxes;
int boxAnswer = IDOK;
std::vector<OwnerMessage> ownerMessages;

static int recordBox(void*, HWND boxOwner, LPCSTR text, LPCSTR caption, UINT type)
{
    // A std::string can't be built from a null pointer, so a missing text or caption is stored as
    // empty.
    shownBoxes.push_back({boxOwner, text ? text : "", caption ? caption : "", type});
    return boxAnswer;
}

static LRESULT CALLBACK hostWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_KEYUP || message == WM_KEYDOWN || message == WM_QUIT)
        ownerMessages.push_back({message, wParam, lParam});
    return DefWindowProcA(window, message, wParam, lParam);
}

static const char hostClass[] = "VorthaneTestHost";

// An ASSERT needs a function returning void, so the results go out through references. A failed
// load returns before they are set.
static void loadLibrary(HMODULE& library, VisModule*& module, VisHeader*& header, HWND owner)
{
    ModuleHandles loaded;
    ASSERT_EQ(loadModule(&loaded, builtModulePath(), owner), "");
    library = loaded.library;
    header = loaded.header;
    module = loaded.module;
}

void LoadedModule::SetUp()
{
    recorderReset();
    shownBoxes.clear();
    ownerMessages.clear();
    boxAnswer = IDOK;
    w32simSetMessageBoxHandler(recordBox, nullptr);
    watchControlWindow();
    WNDCLASSA hostWindowClass = {};
    hostWindowClass.lpfnWndProc = hostWndProc;
    hostWindowClass.lpszClassName = hostClass;
    RegisterClassA(&hostWindowClass);
    owner = CreateWindowExA(0, hostClass, "host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 400, 300, 320, 200, nullptr,
                            nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    loadLibrary(library, module, header, owner);
    // Messages from creating the host window are dispatched and then forgotten, so a test sees
    // only its own.
    pump();
    ownerMessages.clear();
}

void LoadedModule::TearDown()
{
    // Whatever the test left running ends here, so the next test starts from Idle.
    if (module)
        quit();
    if (owner)
        DestroyWindow(owner);
    UnregisterClassA(hostClass, nullptr);
    pump();
    // Freed only after the pump, because a message still dispatched to the module's window
    // procedure would run unloaded code.
    if (library)
        FreeLibrary(library);
    w32simSetMessageBoxHandler(nullptr, nullptr);
    stopWatchingControlWindow();
}

void LoadedModule::reload()
{
    // Unloading comes first: LoadLibrary on a library still loaded would only raise its count and
    // keep its old data.
    FreeLibrary(library);
    loadLibrary(library, module, header, owner);
}

int LoadedModule::pump() { return pumpMessages(); }

int LoadedModule::glideCalls(const char* name)
{
    int count = 0;
    for (int i = 0; i < recorderCallCount(); i++)
        count += strcmp(recorderCall(i)->name, name) == 0;
    return count;
}

HWND LoadedModule::controlWindow() { return watchedControlWindow(); }

std::string moduleDirectoryAsWindowsPath(void)
{
    // A folder "/build/bin" becomes "Z:\build\bin\".
    std::string path = builtModuleFolder() + "/";
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return "Z:" + path;
}
