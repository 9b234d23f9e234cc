// PNG encoding for the Windows build, where libpng is not at hand: stb_image_write.
#include <mutex>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

#include "platform.h"

static void writeToFile(void* context, void* data, int size)
{
    fwrite(data, 1, size_t(size), static_cast<FILE*>(context));
}

bool pngEncode(FILE* file, const uint8_t* rgb, int width, int height, int level)
{
    // stb's level is one global setting; every writer asks for the same one, set once.
    static std::once_flag levelSet;
    std::call_once(levelSet, [level] { stbi_write_png_compression_level = level < 1 ? 1 : level; });
    return stbi_write_png_to_func(writeToFile, file, width, height, 3, rgb, width * 3) != 0;
}
