// Texture memory full at start-up: both textures refused by name, the visualization still runs with the checkerboard.
#include <gtest/gtest.h>

#include "module_copy.h"
#include "vboard.h"

// Runs a copied module against a board that refuses texture allocations, then checks the refusal
// count, the printed lines and the picture in that order.
extern "C" int fullTextureMemoryRefusals;

TEST(TextureMemoryFull, BothTexturesAreRefusedByNameAndTheCheckerboardDrawn)
{
    std::string folder = freshFolder("texmem");
    ASSERT_FALSE(folder.empty());
    // Both files lie beside the module, so the refusal cannot come from a missing file.
    for (const char* name : {"tripper3p.3df", "clouds2.3df"})
        ASSERT_TRUE(copyFile(builtModuleFolder() + "/" + name, folder + "/" + name));
    ModuleRun run;
    ASSERT_TRUE(loadModuleFrom(&run, folder));
    EXPECT_EQ(startModule(&run), 0);
    EXPECT_EQ(fullTextureMemoryRefusals, 2) << "the full board answered both allocations";
    EXPECT_EQ(run.printed,
              "Vorthane: texture tripper3p.3df not loaded: texture memory is full\n"
              "Vorthane: texture clouds2.3df not loaded: texture memory is full\n");
    renderModule(&run, 2, 128, 128);
    // The frame has 128 x 128 = 16384 pixels.
    EXPECT_GT(magentaPixels(), 10000);
    EXPECT_NE(quitAndUnload(&run), 0);
    removeTree(folder);
}
