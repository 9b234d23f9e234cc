// PNG encoding through libpng: zlib at the level asked, every row filtered by "sub" alone (one
// pass a row, where libpng's adaptive choice tries all five filters on each).
#include <png.h>

#include "platform.h"

// libpng's own handlers print "libpng error: ..." on stderr; the caller reports the failure in a
// line of its own, naming the file and the reason (errno of the write that failed).
static void failQuietly(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

static void warnQuietly(png_structp, png_const_charp) {}

bool pngEncode(FILE* file, const uint8_t* rgb, int width, int height, int level)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, failQuietly, warnQuietly);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // libpng reports a failure by jumping back here; nothing with a destructor lives in between.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_compression_level(png, level);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, level == 0 ? PNG_FILTER_NONE : PNG_FILTER_SUB);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    for (int y = 0; y < height; y++) png_write_row(png, rgb + size_t(y) * width * 3);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}
