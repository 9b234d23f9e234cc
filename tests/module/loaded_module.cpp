// The host side of the library tests: load by LoadLibraryA, a host window, the pump and the box recorder.
#include "loaded_module.h"

#include <string.h>

#include "glide_recorder.h"
#include "message_pump.h"

std::vector<ShownBox> shownBoxes;
int boxAnswer = IDOK;
std::vector<OwnerMessage> ownerMessages;

static int recordBox(void*, HWND boxOwner, LPCSTR text, LPCSTR caption, UINT type)
{
    shownBoxes.push_back({boxOwner, text ? text : "", caption ? caption : "", type});
    return boxAnswer;
}

static LRESULT CALLBACK hostWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_KEYUP || message == WM_KEYDOWN || message == WM_QUIT)
        ownerMessages.push_back({message, wParam, lParam});
    return DefWindowProcA(window, message, wParam, lParam);
}

// Every window created since the test began, as the stand-in announces them.
static std::vector<HWND> createdWindows;

static void noteWindow(void*, HWND window, W32simWindowEvent event)
{
    if (event == W32SIM_WINDOW_CREATED)
        createdWindows.push_back(window);
}

static const char hostClass[] = "VorthaneTestHost";

static void loadLibrary(HMODULE& library, VisModule*& module, VisHeader*& header, HWND owner)
{
    library = LoadLibraryA(VIS_VRTH_FILE);
    ASSERT_NE(library, nullptr) << "cannot load " << VIS_VRTH_FILE << ", error " << GetLastError();
    VisGetHeaderFn getHeader = (VisGetHeaderFn)(void*)GetProcAddress(library, VIS_GET_HEADER_NAME);
    ASSERT_NE(getHeader, nullptr);
    header = getHeader();
    ASSERT_NE(header, nullptr);
    module = header->moduleByIndex(0);
    ASSERT_NE(module, nullptr);
    module->ownerWindow = owner;
    module->moduleInstance = library;
}

void LoadedModule::SetUp()
{
    recorderReset();
    shownBoxes.clear();
    ownerMessages.clear();
    boxAnswer = IDOK;
    w32simSetMessageBoxHandler(recordBox, nullptr);
    createdWindows.clear();
    w32simSetWindowObserver(noteWindow, nullptr);
    WNDCLASSA hostWindowClass = {};
    hostWindowClass.lpfnWndProc = hostWndProc;
    hostWindowClass.lpszClassName = hostClass;
    RegisterClassA(&hostWindowClass);
    owner = CreateWindowExA(0, hostClass, "host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 400, 300, 320, 200, nullptr,
                            nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    loadLibrary(library, module, header, owner);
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
    if (library)
        FreeLibrary(library);
    w32simSetMessageBoxHandler(nullptr, nullptr);
    w32simSetWindowObserver(nullptr, nullptr);
}

void LoadedModule::reload()
{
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

HWND LoadedModule::controlWindow()
{
    for (HWND window : createdWindows) {
        W32simWindowInfo info;
        if (w32simGetWindowInfo(window, &info) && strcmp(info.className, "ZindVis") == 0)
            return window;
    }
    return nullptr;
}

std::string moduleDirectoryAsWindowsPath(void)
{
    std::string path = VIS_VRTH_FILE;
    path = path.substr(0, path.rfind('/') + 1);
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return "Z:" + path;
}
