// Modules: LoadLibraryA over the dynamic loader, exports only, and file names on drive Z.
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "recorder.h"

namespace {

// Loads test libraries through LoadLibraryA and checks the handles, exported symbols, error codes
// and file names that come back. The expected Windows name is built in two steps: realPath makes
// the path absolute, then onDriveZ adds the drive and turns the slashes round. The last error is
// set to 0 before a call whose code is checked, so a stale code cannot satisfy the check. The
// final test covers message boxes, which go to standard error unless a handler is installed.
std::string onDriveZ(const std::string& posix) {
    std::string windows = "Z:";
    for (char c : posix) windows += c == '/' ? '\\' : c;
    return windows;
}

// The result has no symbolic links or relative parts, the form GetModuleFileNameA is compared
// with. A path that cannot be resolved gives an empty string.
std::string realPath(const char* path) {
    char resolved[PATH_MAX];
    return realpath(path, resolved) ? resolved : "";
}

TEST(ModuleLoader, OpensByPosixPathAndByDriveZAlike) {
    HMODULE byPosix = LoadLibraryA(W32TEST_ANSWER_LIBRARY);
    ASSERT_NE(byPosix, nullptr);
    std::string windowsPath = onDriveZ(realPath(W32TEST_ANSWER_LIBRARY));
    HMODULE byWindows = LoadLibraryA(windowsPath.c_str());
    // Both spellings give one handle, yet each load counts on its own, so both are freed below.
    EXPECT_EQ(byWindows, byPosix);
    FARPROC found = GetProcAddress(byPosix, "w32testAnswer");
    // void (*)(void) serves as the neutral step between FARPROC and the real signature; the
    // pointer must have its true type before it is called.
    auto answer = reinterpret_cast<int (*)(void)>(reinterpret_cast<void (*)(void)>(found));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    char name[PATH_MAX];
    // The returned length leaves out the terminating NUL, so it equals the string's size.
    EXPECT_EQ(GetModuleFileNameA(byPosix, name, sizeof name), DWORD(windowsPath.size()));
    EXPECT_EQ(std::string(name), windowsPath);
    EXPECT_TRUE(FreeLibrary(byWindows));
    EXPECT_TRUE(FreeLibrary(byPosix));
    SetLastError(0);
    EXPECT_FALSE(FreeLibrary(byPosix));  // one FreeLibrary for each LoadLibraryA, no more
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
}

TEST(ModuleLoader, FindsOnlyWhatAModuleExports) {
    HMODULE library = LoadLibraryA(W32TEST_ANSWER_LIBRARY);
    ASSERT_NE(library, nullptr);
    const char* missing[] = {"w32testHidden", "w32testNoSuchName", "malloc"};  // hidden, absent, imported
    for (const char* name : missing) {
        SCOPED_TRACE(name);
        SetLastError(0);
        // malloc is the subtle row: dlsym on a library handle also searches its dependencies and
        // would find it, so the lookup has to reject a symbol that another module defines.
        EXPECT_EQ(GetProcAddress(library, name), nullptr);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
    }
    // MAKEINTATOM(1) is the number 1 in a pointer's clothing, so it must be turned down without
    // being read as a string.
    EXPECT_EQ(GetProcAddress(library, MAKEINTATOM(1)), nullptr);  // no ordinals
    FreeLibrary(library);
    // A bare name is searched as the loader searches: libwin32.so is already loaded.
    HMODULE standIn = LoadLibraryA("libwin32.so");
    ASSERT_NE(standIn, nullptr);
    // The address equals the one this program is linked with, so loading by name gives the copy
    // already in use and not a second one.
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(standIn, "GetTickCount")), reinterpret_cast<void*>(&GetTickCount));
    EXPECT_EQ(GetProcAddress(standIn, "dlopen"), nullptr);
    FreeLibrary(standIn);
}

struct LoadFailure {
    const char* name;
    std::string path;
    DWORD error;
};

TEST(ModuleLoader, FailuresSayWhatWasWrong) {
    // The file has to exist and be readable, or its row would report ERROR_MOD_NOT_FOUND and not
    // the format error.
    std::string notElf = ::testing::TempDir() + "w32test_not_a_library.so";
    FILE* file = fopen(notElf.c_str(), "w");
    ASSERT_NE(file, nullptr);
    fputs("this is text, not a shared object, and long enough to be read as one\n", file);
    fclose(file);
    const LoadFailure failures[] = {
        {"no such file", "/nonexistent/w32test_missing.so", ERROR_MOD_NOT_FOUND},
        {"another drive", "C:\\windows\\system32\\user32.dll", ERROR_MOD_NOT_FOUND},
        {"an import nobody provides", W32TEST_UNRESOLVED_LIBRARY, ERROR_PROC_NOT_FOUND},
        {"not a shared object", notElf, ERROR_BAD_EXE_FORMAT},
    };
    for (const LoadFailure& failure : failures) {
        SCOPED_TRACE(failure.name);
        SetLastError(0);
        EXPECT_EQ(LoadLibraryA(failure.path.c_str()), nullptr);
        EXPECT_EQ(GetLastError(), failure.error);
    }
    remove(notElf.c_str());
    char name[16];
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameA(reinterpret_cast<HMODULE>(0x1234), name, sizeof name), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
}

TEST(ModuleLoader, NullModuleIsTheProgram) {
    char name[PATH_MAX];
    DWORD length = GetModuleFileNameA(nullptr, name, sizeof name);
    // On Linux /proc/self/exe is a link to the running program, so resolving it gives the name a
    // null module should report.
    std::string expected = onDriveZ(realPath("/proc/self/exe"));
    EXPECT_EQ(length, DWORD(expected.size()));
    EXPECT_EQ(std::string(name), expected);
}

// XP's truncation: what does not fit gives nSize - 1 characters, a NUL, nSize and
// ERROR_INSUFFICIENT_BUFFER; what fits gives its length. The rows are relative to the length L.
struct Truncation {
    long sizeFromLength;  // nSize = L + this, or this alone for the absolute rows
    bool absolute;
};

// For L = 30 the rows give nSize 0, 1, 2, 29, 30, 31 and 130. 30 is still too small because the
// NUL needs a place, so 31 is the first that fits.
const Truncation truncations[] = {{0, true}, {1, true}, {2, true}, {-1, false}, {0, false}, {1, false}, {100, false}};

TEST(ModuleLoader, GetModuleFileNameTruncatesAsWin32) {
    HMODULE library = LoadLibraryA(W32TEST_ANSWER_LIBRARY);
    ASSERT_NE(library, nullptr);
    std::string full = onDriveZ(realPath(W32TEST_ANSWER_LIBRARY));
    const long length = long(full.size());
    for (const Truncation& row : truncations) {
        DWORD size = DWORD(row.absolute ? row.sizeFromLength : length + row.sizeFromLength);
        SCOPED_TRACE("nSize " + std::to_string(size) + " for a path of " + std::to_string(length));
        // The largest nSize is length + 100, so buffer[size] stays inside this buffer and keeps
        // its '#' unless the call writes too far.
        std::string buffer(size_t(length) + 200, '#');
        SetLastError(0);
        DWORD answer = GetModuleFileNameA(library, buffer.data(), size);
        bool fits = long(size) > length;
        if (fits) {
            EXPECT_EQ(answer, DWORD(length));
            EXPECT_EQ(GetLastError(), 0u);
            EXPECT_EQ(std::string(buffer.c_str()), full);
        } else {
            EXPECT_EQ(answer, size);
            EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
            // With nSize 0 there is no room even for the NUL, and size - 1 would wrap. With nSize
            // 1 only the NUL fits, so the expected text is empty.
            if (size > 0) {
                EXPECT_EQ(std::string(buffer.c_str()), full.substr(0, size - 1));
            }
        }
        EXPECT_EQ(buffer[size], '#') << "nothing written past nSize";
    }
    FreeLibrary(library);
}

TEST_F(Win32Test, MessageBoxesGoToStandardErrorOrToTheHostsAnswer) {
    ::testing::internal::CaptureStderr();
    // With no handler installed the box does not wait: it prints caption and text on one line and
    // answers IDOK.
    EXPECT_EQ(MessageBoxA(nullptr, "Error creating window", "blah", MB_OK), IDOK);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "blah: Error creating window\n");

    struct Asked {
        HWND owner;
        std::string text, caption;
        UINT type;
    } asked = {};
    // The handler copies both texts into std::string, so neither may be null while it is
    // installed.
    w32simSetMessageBoxHandler([](void* user, HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
        *static_cast<Asked*>(user) = {owner, text, caption, type};
        return int(IDCANCEL);
    }, &asked);
    HWND owner = create(0);
    EXPECT_EQ(MessageBoxA(owner, "about", "Configuration", MB_OKCANCEL), IDCANCEL);
    EXPECT_EQ(asked.owner, owner);
    EXPECT_EQ(asked.text, "about");
    EXPECT_EQ(asked.caption, "Configuration");
    EXPECT_EQ(asked.type, UINT(MB_OKCANCEL));
    // The handle stays in the fixture's list, but TearDown asks IsWindow first and skips it.
    DestroyWindow(owner);
    SetLastError(0);
    // The handler is still installed and would answer IDCANCEL, so 0 shows that the owner was
    // rejected.
    EXPECT_EQ(MessageBoxA(owner, "gone", "blah", MB_OK), 0);  // an owner that is no window
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
    // The handler holds the address of asked, so it is removed before asked goes out of scope.
    w32simSetMessageBoxHandler(nullptr, nullptr);
    ::testing::internal::CaptureStderr();
    // A null caption is shown as "Error", and IDOK shows that the default behaviour is back.
    EXPECT_EQ(MessageBoxA(nullptr, "back", nullptr, MB_OK), IDOK);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error: back\n");
}

}  // namespace
