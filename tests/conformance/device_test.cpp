// Display start-up and textures: module paths, no board, textures that cannot be read, the image buffers.
#include "conformance_host.h"
#include "heap_counter.h"

struct PathCase {
    const char* name;
    std::string path;
};

static std::string directoryOfLength(size_t length)
{
    std::string directory = "D:\\";
    while (directory.size() < length - 1)
        directory += directory.size() % 20 == 19 ? '\\' : 'd';
    return directory + "\\";
}

class ModulePaths : public ConformanceTest, public ::testing::WithParamInterface<PathCase> {};

// Each start reads the sphere's file and then the clouds' from the module's directory; the
// first handle made is the sphere's; a frame then selects them by those handles.
TEST_P(ModulePaths, TexturesAreReadBesideTheModule)
{
    strcpy(platformConfig()->modulePath, GetParam().path.c_str());
    ASSERT_EQ(checkedInit(situation()), 0);
    checkedFrame(GetParam().name, 0);
    checkedQuit();
}

INSTANTIATE_TEST_SUITE_P(Device, ModulePaths,
    ::testing::Values(PathCase{"nested", "D:\\A\\B\\module.dll"}, PathCase{"driveRoot", "C:\\vis_vrth.dll"},
                      PathCase{"bareName", "module.dll"}, PathCase{"forwardSlashesOnly", "D:/A/B/module.dll"},
                      PathCase{"trailingBackslash", "D:\\A\\"},
                      PathCase{"justFits", directoryOfLength(246) + "vis_vrth.dll"},
                      PathCase{"sphereNameDoesNotFit", directoryOfLength(247) + "vis_vrth.dll"},
                      PathCase{"neitherFits", directoryOfLength(249) + "v.dll"},
                      PathCase{"pathOf259", directoryOfLength(250) + "123456789"},
                      PathCase{"truncatedPath", directoryOfLength(250) + std::string(40, 'x') + ".dll"}),
    [](const ::testing::TestParamInfo<PathCase>& row) { return std::string(row.param.name); });

TEST_F(ConformanceTest, NoBoardPrintsOneLineAndStartsAnyway)
{
    platformConfig()->boardPresent = 0;
    EXPECT_EQ(checkedInit(situation()), 0);
    checkedFrame("no board", 0);
    checkedQuit();
}

struct TextureFailure {
    const char* name;
    const char* file;
    int stage;
    int board;
};

class TextureFailures : public ConformanceTest, public ::testing::WithParamInterface<TextureFailure> {};

// A texture that cannot be read is not allocated from its unread description; its handle is
// GR_NULL_MIPMAP_HANDLE and one line says so.
TEST_P(TextureFailures, UnreadTextureGivesTheNullHandle)
{
    const TextureFailure& failure = GetParam();
    strcpy(platformConfig()->failTextureName, failure.file);
    platformConfig()->failTextureStage = failure.stage;
    platformConfig()->boardPresent = failure.board;
    heapCountStart();
    EXPECT_EQ(checkedInit(situation()), 0);
    heapCountStop();
    for (int i = 0; i < loadedImageCount(); ++i)
        EXPECT_TRUE(heapBlockReleased(loadedImageAt(i))) << "image buffer " << i << " released";
    checkedFrame(failure.name, 0);
    checkedQuit();
}

INSTANTIATE_TEST_SUITE_P(Device, TextureFailures,
    ::testing::Values(TextureFailure{"sphereDescription", "tripper3p.3df", 1, 1},
                      TextureFailure{"sphereImage", "tripper3p.3df", 2, 1},
                      TextureFailure{"cloudDescription", "clouds2.3df", 1, 1},
                      TextureFailure{"cloudImage", "clouds2.3df", 2, 1},
                      TextureFailure{"cloudImageNoBoard", "clouds2.3df", 2, 0}),
    [](const ::testing::TestParamInfo<TextureFailure>& row) { return std::string(row.param.name); });

static size_t imageBlockSizes[2];

static void noteImageBlock(const void* image, unsigned)
{
    int index = loadedImageCount();
    if (index < 2)
        imageBlockSizes[index] = heapBlockSize(image);
}

// Each file's image buffer holds mem_required bytes and is released before start-up returns.
TEST_F(ConformanceTest, ImageBuffersAreSizedAndReleased)
{
    setImageLoadHook(noteImageBlock);
    heapCountStart();
    ASSERT_EQ(checkedInit(situation()), 0);
    heapCountStop();
    setImageLoadHook(0);
    ASSERT_EQ(loadedImageCount(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(imageBlockSizes[i], loadedImageBytes(i)) << "image buffer " << i;
        EXPECT_TRUE(heapBlockReleased(loadedImageAt(i))) << "image buffer " << i;
    }
    checkedQuit();
}
