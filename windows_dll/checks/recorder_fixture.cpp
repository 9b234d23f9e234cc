// The recording host's fixture: which glide2x.dll is in use is checked, not assumed.
#include "recorder_fixture.h"

// Gives a test a host window and an emptied call log, then lets it load, start and stop the module
// and query the Glide calls made. SetUp has to come before load, which checks that the module is
// bound to the recorder and fills the host fields that the entries see. TearDown undoes this in
// reverse, with the recorder released last.
void RecorderHost::SetUp()
{
    // The module's glide2x.dll import binds to a loaded DLL of that name: the recorder, loaded
    // by its full path before the module.
    std::string recorderPath = programFolder() + "glide2x.dll";
    recorder = LoadLibraryA(recorderPath.c_str());
    ASSERT_NE(recorder, nullptr) << "cannot load the recorder " << recorderPath << ", error " << GetLastError();
    recordedCount = reinterpret_cast<RecorderCallCount>(procAddress(recorder, "recorderCallCount"));
    recordedCall = reinterpret_cast<RecorderCall>(procAddress(recorder, "recorderCall"));
    recordedReset = reinterpret_cast<RecorderReset>(procAddress(recorder, "recorderReset"));
    ASSERT_TRUE(recordedCount && recordedCall && recordedReset) << recorderPath << " is not the recording glide2x.dll";
    recordedReset();
    hostWindow = openHostWindow(&hostLog);
    ASSERT_NE(hostWindow, nullptr) << "cannot open the host window, error " << GetLastError();
}

void RecorderHost::TearDown()
{
    // GoogleTest runs TearDown even after a fatal failure in SetUp, so each step here copes with a
    // null handle.
    unload();
    closeHostWindow(hostWindow);
    // Drains what the closed window left behind, including any WM_QUIT, so the next test on this
    // thread does not receive it.
    pumpMessages(0);
    if (recorder != nullptr)
        FreeLibrary(recorder);
}

std::string RecorderHost::moduleFolder()
{
    std::string folder = programFolder(); // ...\bin\recorder\ .
    // The trailing backslash goes first, or rfind would stop at it: "C:\bin\recorder\" becomes
    // "C:\bin\recorder", then "C:\bin\".
    folder.resize(folder.size() - 1);
    return folder.substr(0, folder.rfind('\\') + 1);
}

void RecorderHost::load(const std::string& path)
{
    std::string why;
    module = loadModule(path.empty() ? moduleFolder() + "vis_vrth.dll" : path, &why);
    ASSERT_EQ(why, "");
    ASSERT_EQ(GetModuleHandleA("glide2x.dll"), recorder) << "the module is bound to some other glide2x.dll";
    fillHostFields(module, hostWindow);
}

void RecorderHost::unload() { unloadModule(&module); }

int32_t RecorderHost::start() { return callEntry(module, ModuleInitEntry); }

int32_t RecorderHost::stop(int* quitMessages)
{
    int32_t result = callEntry(module, ModuleQuitEntry);
    // Taken after quitEntry returns, so a WM_QUIT it posted is counted and does not linger in the
    // queue.
    PumpResult pumped = pumpMessages(0);
    if (quitMessages != nullptr)
        *quitMessages = pumped.quitMessages;
    return result;
}

std::vector<std::string> RecorderHost::callNames()
{
    std::vector<std::string> names;
    for (int i = 0; i < recordedCount(); i++)
        names.push_back(recordedCall(i)->name);
    return names;
}

int RecorderHost::callCount(const std::string& name)
{
    int count = 0;
    for (const std::string& each : callNames())
        count += each == name;
    return count;
}

std::vector<std::string> RecorderHost::pathsGiven(const std::string& name)
{
    std::vector<std::string> paths;
    for (int i = 0; i < recordedCount(); i++) {
        // A matching call that was recorded without a path adds an empty string.
        if (name == recordedCall(i)->name)
            paths.push_back(recordedCall(i)->path);
    }
    return paths;
}

void RecorderHost::resetCalls() { recordedReset(); }
