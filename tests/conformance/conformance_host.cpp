// The conformance host's loading of the module and its checked calls of the entry points.
#include "conformance_host.h"

#include <dlfcn.h>
#include <string.h>

#include "module_loading.h"

// Drives a loaded module through start, frames and quit, comparing each step with the reference
// model. A checked step first has the model write the calls it expects, then runs the module's
// entry point and compares what the recording platform logged. The model and the module must
// advance together, because each expectation builds on the state the earlier steps left. SetUp
// takes an empty string from the load as success.
std::string loadModule(LoadedModule& loaded)
{
    loaded = {};
    loaded.library = dlopen(builtModulePath(), RTLD_NOW | RTLD_LOCAL);
    if (!loaded.library)
        return std::string("cannot load the module: ") + dlerror();
    return takeModule((VisGetHeaderFn)dlsym(loaded.library, VIS_GET_HEADER_NAME), &loaded.header, &loaded.module);
}

void unloadModule(LoadedModule& loaded)
{
    if (loaded.library)
        dlclose(loaded.library);
    // The cleared handle turns a second unload into a no-op.
    loaded = {};
}

void ConformanceTest::SetUp()
{
    resetPlatformConfig();
    resetRecordingWin32();
    resetRecordingGlide();
    // The log is emptied before the load, so platform calls made while the library loads stay
    // visible to the test.
    clearCallLog();
    std::string failure = loadModule(loaded);
    ASSERT_EQ(failure, "");
    module = loaded.module;
    module->ownerWindow = HOST_WINDOW;
    module->moduleInstance = MODULE_INSTANCE;
    modelLoad(model);
    resetProjectionCounts();
    expected.reserve(1024);
}

void ConformanceTest::TearDown()
{
    unloadModule(loaded);
}

bool ConformanceTest::classRegistered()
{
    return classProcedure("ZindVis", MODULE_INSTANCE) != 0;
}

InitSituation ConformanceTest::situation()
{
    const PlatformConfig* config = platformConfig();
    InitSituation what;
    what.module = module;
    what.window = nextWindowHandle();
    // A forced failure and a class that is already registered both make RegisterClassA answer 0,
    // so the model gets them as one case.
    what.classRegistered = classRegistered() || config->failRegisterClass;
    what.failCreate = config->failCreateWindow != 0;
    what.boardPresent = config->boardPresent != 0;
    what.modulePath = config->modulePath;
    what.failTextureName = config->failTextureName;
    what.failTextureStage = config->failTextureStage;
    return what;
}

static int countLines(const std::string& text)
{
    int lines = 0;
    for (char c : text)
        lines += c == '\n';
    return lines;
}

int ConformanceTest::checkedInit(const InitSituation& what, std::string* printed)
{
    expected.clear();
    int lines = 0, optionalLines = 0;
    int wantedResult = expectInit(model, what, expected, lines, optionalLines);
    // Earlier entries stay in the log; the comparison starts at the first call this start makes.
    int first = callLogCount();
    testing::internal::CaptureStdout();
    int result = module->initEntry(module);
    std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, wantedResult) << "sphereInit's result";
    EXPECT_EQ(compareWithLog(expected, first, doubleProjections), "") << "sphereInit";
    // With 2 required and 1 optional line, 2 or 3 newlines pass.
    EXPECT_GE(countLines(output), lines) << "standard output: [" << output << "]";
    EXPECT_LE(countLines(output), lines + optionalLines) << "standard output: [" << output << "]";
    if (!output.empty()) {
        EXPECT_EQ(output.back(), '\n') << "standard output ends in a newline";
    }
    if (!what.boardPresent) {
        EXPECT_EQ(output.rfind("ERROR: no Voodoo Graphics!\n", 0), 0u) << output;
    }
    if (printed)
        *printed = output;
    return result;
}

void ConformanceTest::checkedFrame(const char* scenario, int frame)
{
    expected.clear();
    expectFrame(model, *module, expected);
    clearCallLog();
    int result = module->renderEntry(module);
    ASSERT_EQ(result, 0) << scenario << " frame " << frame;
    std::string difference = compareWithLog(expected, 0, doubleProjections);
    ASSERT_EQ(difference, "") << scenario << " frame " << frame;
}

int ConformanceTest::checkedQuit()
{
    expected.clear();
    // The class must be looked up before the quit entry runs, since a successful quit unregisters
    // it.
    int wantedResult = expectQuit(model, *module, classRegistered(), expected);
    int first = callLogCount();
    int result = module->quitEntry(module);
    // Only zero against nonzero counts here, not the exact value.
    EXPECT_EQ(result != 0, wantedResult != 0) << "sphereQuit's result";
    EXPECT_EQ(compareWithLog(expected, first, doubleProjections), "") << "sphereQuit";
    return result;
}
