// The overlay's font through FreeType, the library libavfilter's text drawing loads it with.
#include "platform.h"

#include <cstdio>

#include <ft2build.h>
#include FT_FREETYPE_H

// Tries the font by opening it in a FreeType instance of its own, and writes to reason only on
// failure, cut to size bytes.
bool overlayFontLoads(const char* path, char* reason, int size)
{
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) {
        snprintf(reason, size, "the font library did not start");
        return false;
    }
    FT_Face face = nullptr;
    FT_Error error = FT_New_Face(library, path, 0, &face);
    // The face goes before its library, since FT_Done_FreeType also frees the faces still open in
    // it.
    if (error == 0) FT_Done_Face(face);
    else if (error == FT_Err_Unknown_File_Format) snprintf(reason, size, "it is not a font (TrueType, OpenType or another FreeType reads)");
    else snprintf(reason, size, "it cannot be loaded as a font (FreeType error %d)", int(error));
    FT_Done_FreeType(library);
    return error == 0;
}
