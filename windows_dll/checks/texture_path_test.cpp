// The textures are looked for beside the DLL through its real module path: in a folder with
// spaces, in one whose path just fits the 260-byte buffer, and not at all in one that does not.
#include "recorder_fixture.h"

static const char* const moduleFiles[] = {"vis_vrth.dll"};

// A folder under the prefix's temporary folder, padded with 'x' to make the folder path,
// closing backslash included, `length` characters long (0: no padding).
static std::string checkFolder(const std::string& name, size_t length)
{
    char temp[MAX_PATH];
    DWORD size = GetTempPathA(sizeof temp, temp);
    std::string folder = std::string(temp, size) + "Vorthane checks\\" + name;
    if (length > 0 && folder.size() + 2 < length)
        folder += "\\" + std::string(length - folder.size() - 2, 'x');
    return folder;
}

struct FolderCase {
    const char* name;
    size_t folderLength; // with the closing backslash; 0: as named
    bool sphereFits;     // folder + "tripper3p.3df" fits 259 characters
};

class TexturePathHost : public RecorderHost, public ::testing::WithParamInterface<FolderCase> {
};

TEST_P(TexturePathHost, TexturesAreReadBesideTheModulesRealPath)
{
    const FolderCase& folderCase = GetParam();
    std::string folder = checkFolder(folderCase.name, folderCase.folderLength);
    ASSERT_TRUE(makeFolders(folder)) << folder << ", error " << GetLastError();
    folder += "\\";
    if (folderCase.folderLength > 0) {
        ASSERT_EQ(folder.size(), folderCase.folderLength);
    }
    ASSERT_TRUE(copyFiles(moduleFolder(), folder, moduleFiles, 1)) << folder << ", error " << GetLastError();

    load(folder + "vis_vrth.dll");
    char realPath[MAX_PATH];
    DWORD length = GetModuleFileNameA(module.library, realPath, sizeof realPath);
    ASSERT_EQ(std::string(realPath, length), folder + "vis_vrth.dll");
    resetCalls();
    ASSERT_EQ(start(), 0);

    std::vector<std::string> described = pathsGiven("gu3dfGetInfo");
    std::vector<std::string> loaded = pathsGiven("gu3dfLoad");
    std::vector<std::string> expected;
    if (folderCase.sphereFits)
        expected.push_back(folder + "tripper3p.3df");
    expected.push_back(folder + "clouds2.3df"); // 2 characters shorter: it fits in every case here
    EXPECT_EQ(described, expected);
    EXPECT_EQ(loaded, expected);
    EXPECT_EQ(callCount("guTexAllocateMemory"), static_cast<int>(expected.size()));
    EXPECT_NE(stop(), 0);
}

// Paths of 259 characters are the longest the buffer holds; the DLL's own path must also stay
// within it for LoadLibraryA, which 246 and 247 do.
INSTANTIATE_TEST_SUITE_P(Folders, TexturePathHost,
                         ::testing::Values(FolderCase{"Program Files\\Lyra Player\\Plug Ins", 0, true},
                                           FolderCase{"long", 246, true}, FolderCase{"longer", 247, false}),
                         [](const ::testing::TestParamInfo<FolderCase>& param) {
                             return std::string(param.index == 0 ? "WithSpaces" : param.index == 1 ? "JustFits" : "TooLong");
                         });
