// The shared host side of the Windows test programs: loading, record access, windows and pumping.
#include "test_host.h"

#include <string.h>

#include "vis_module.h"

// Loads a module DLL and works its header and record by byte offset, as a separately built host
// would, and supplies the window, input and file helpers the tests need. loadModule goes from the
// export to the header and from there to the first record; callEntry later reads an entry point
// out of that record and hands the record back to it. These pointers lead into the DLL and last
// only until unloadModule. Posted key releases reach the HostWindowLog only when messages are
// pumped.
typedef void* (*GetHeaderEntry)(void);
typedef void* (*ModuleByIndexEntry)(int32_t index);
typedef int32_t (*RecordEntry)(void* record);

// An empty `why` means success. After a failure past LoadLibraryA the library is still loaded, so
// the caller must pass the result to unloadModule in that case too.
LoadedModule loadModule(const std::string& path, std::string* why)
{
    LoadedModule module;
    why->clear();
    module.library = LoadLibraryA(path.c_str());
    if (module.library == nullptr) {
        *why = "LoadLibraryA(" + path + ") failed with error " + std::to_string(GetLastError());
        return module;
    }
    auto getHeader = reinterpret_cast<GetHeaderEntry>(procAddress(module.library, VIS_GET_HEADER_NAME));
    if (getHeader == nullptr) {
        *why = path + " exports no " VIS_GET_HEADER_NAME;
        return module;
    }
    module.header = static_cast<uint8_t*>(getHeader());
    if (module.header == nullptr) {
        *why = VIS_GET_HEADER_NAME " returned null";
        return module;
    }
    auto byIndex = reinterpret_cast<ModuleByIndexEntry>(readPointer(module.header, HeaderModuleByIndex));
    module.record = byIndex ? static_cast<uint8_t*>(byIndex(0)) : nullptr;
    if (module.record == nullptr)
        *why = "moduleByIndex(0) gave no module";
    return module;
}

void* procAddress(HMODULE library, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(library, name));
}

void unloadModule(LoadedModule* module)
{
    if (module->library != nullptr)
        FreeLibrary(module->library);
    *module = LoadedModule();
}

int32_t readInt32(const uint8_t* base, int offset)
{
    int32_t value;
    // Copying the bytes avoids any alignment or aliasing demand on the record's memory.
    memcpy(&value, base + offset, sizeof value);
    return value;
}

void* readPointer(const uint8_t* base, int offset)
{
    // A 64-bit build stops here, since 8-byte pointers would not match the record's 4-byte fields.
    static_assert(sizeof(void*) == 4, "the records are read as 32-bit Windows lays them out");
    void* value;
    memcpy(&value, base + offset, sizeof value);
    return value;
}

void writePointer(uint8_t* base, int offset, void* value) { memcpy(base + offset, &value, sizeof value); }

// `offset` must be that of an entry point field, and the module must have loaded, as neither
// pointer is checked.
int32_t callEntry(const LoadedModule& module, int offset)
{
    auto entry = reinterpret_cast<RecordEntry>(readPointer(module.record, offset));
    return entry(module.record);
}

void fillHostFields(const LoadedModule& module, HWND hostWindow)
{
    writePointer(module.record, ModuleOwnerWindow, hostWindow);
    writePointer(module.record, ModuleInstance, module.library);
}

static const char hostClassName[] = "VorthaneTestHost";

static LRESULT CALLBACK hostWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_KEYUP) {
        auto* log = reinterpret_cast<HostWindowLog*>(GetWindowLongA(window, GWL_USERDATA));
        // Messages sent during CreateWindowExA arrive before openHostWindow has stored the log,
        // when the user data is still zero.
        if (log != nullptr) {
            log->keyReleases++;
            log->lastKey = wParam;
            log->lastKeyFlags = lParam;
        }
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

HWND openHostWindow(HostWindowLog* log)
{
    *log = HostWindowLog{};
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = hostWndProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = hostClassName;
    RegisterClassA(&windowClass); // already there from an earlier test: the same class serves
    HWND window = CreateWindowExA(0, hostClassName, "Vorthane test host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 400, 420,
                                  320, 200, nullptr, nullptr, instance, nullptr);
    if (window != nullptr)
        SetWindowLongA(window, GWL_USERDATA, reinterpret_cast<LONG>(log));
    return window;
}

void closeHostWindow(HWND window)
{
    if (window != nullptr)
        DestroyWindow(window);
}

// The queue is drained at least once, even with `millis` 0, and `until` is tested after each
// drain, before the time limit. The result does not say which of the two ended the wait.
PumpResult pumpMessages(int millis, bool (*until)(void* user), void* user)
{
    PumpResult result = {0};
    DWORD start = GetTickCount();
    for (;;) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                // WM_QUIT is counted rather than obeyed, so messages queued behind it are still
                // dispatched.
                result.quitMessages++;
                continue;
            }
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        if (until != nullptr && until(user))
            break;
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is
        // 32 ms.
        if (GetTickCount() - start >= (DWORD)millis)
            break;
        Sleep(5);
    }
    return result;
}

bool pumpUntilForeground(HWND window)
{
    pumpMessages(WINDOW_SYSTEM_WAIT_MILLIS, [](void* user) { return GetForegroundWindow() == static_cast<HWND>(user); }, window);
    // Asked again because the pump returns the same way on success and on timeout.
    return GetForegroundWindow() == window;
}

// The input goes to whichever window has the keyboard focus, so bring the target forward first. A
// full key stroke takes two calls, the second with `release` true.
void sendKey(WORD key, bool release)
{
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.dwFlags = release ? KEYEVENTF_KEYUP : 0;
    SendInput(1, &input, sizeof input);
}

std::string programFolder(void)
{
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string folder(path, length);
    return folder.substr(0, folder.rfind('\\') + 1);
}

bool makeFolders(const std::string& path)
{
    // Skip the drive ("C:\") and make each folder after it in turn.
    for (size_t at = path.find('\\', 3); ; at = path.find('\\', at + 1)) {
        // For "C:\a\b" the first part is "C:\a"; the next search finds no backslash, so substr
        // yields the whole path and the loop ends after making it.
        std::string part = path.substr(0, at);
        if (!CreateDirectoryA(part.c_str(), nullptr) && GetLastError() != 183 /* ERROR_ALREADY_EXISTS */)
            return false;
        if (at == std::string::npos)
            return true;
    }
}

bool copyFiles(const std::string& from, const std::string& to, const char* const* names, int count)
{
    for (int i = 0; i < count; i++) {
        // FALSE lets an existing file be overwritten. The names are simply appended, so both
        // folders must end in a backslash; files copied before a failure stay.
        if (!CopyFileA((from + names[i]).c_str(), (to + names[i]).c_str(), FALSE))
            return false;
    }
    return true;
}

static BOOL CALLBACK noteWindowClass(HWND window, LPARAM user)
{
    char name[64];
    GetClassNameA(window, name, sizeof name);
    auto* classes = reinterpret_cast<std::string*>(user);
    if (!classes->empty())
        *classes += ",";
    *classes += name;
    // TRUE keeps the enumeration going, so the classes of all the thread's top-level windows end
    // up in one comma-separated string.
    return TRUE;
}

std::string threadWindowClasses(void)
{
    std::string classes;
    EnumThreadWindows(GetCurrentThreadId(), noteWindowClass, reinterpret_cast<LPARAM>(&classes));
    return classes;
}
