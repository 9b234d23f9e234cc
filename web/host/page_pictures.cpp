// The page's pictures: RGBA pixels the page's script decoded (the browser reads PNG, JPEG, WebP and the rest) made into the module's textures in /pictures.
#include "page_pictures.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <emscripten.h>

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include "stb_image_resize.h"

#include "host_status.h"
#include "module_host.h"
#include "texture_tool.h"

// The page's own files, as the page's host loads them, and the private folder beside them.
#define PAGE_FILES "/vorthane"
#define PICTURES "/pictures"

static const char* const textureNames[2] = {SPHERE_TEXTURE, SKY_TEXTURE};
static bool pictureSet[2];

static bool copyFile(const std::string& from, const std::string& to)
{
    FILE* in = fopen(from.c_str(), "rb");
    if (!in) return false;
    FILE* out = fopen(to.c_str(), "wb");
    bool ok = out != nullptr;
    char buffer[65536];
    size_t got;
    while (ok && (got = fread(buffer, 1, sizeof buffer, in)) > 0) ok = fwrite(buffer, 1, got, out) == got;
    fclose(in);
    if (out && fclose(out) != 0) ok = false;
    return ok;
}

static bool writeWhole(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* out = fopen(path.c_str(), "wb");
    if (!out) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return fclose(out) == 0 && ok;
}

// The folder holds the module's file and both textures, each the picture's or the page's own,
// so the module finds both beside the file it is loaded from, as it finds its own.
static bool prepareFolder()
{
    if (mkdir(PICTURES, 0755) != 0 && errno != EEXIST) return false;
    bool ok = copyFile(PAGE_FILES "/" MODULE_FILE_NAME, PICTURES "/" MODULE_FILE_NAME);
    for (int place = 0; place < 2; place++)
        if (!pictureSet[place]) ok = ok && copyFile(std::string(PAGE_FILES "/") + textureNames[place], std::string(PICTURES "/") + textureNames[place]);
    return ok;
}

const char* pagePicturesModulePath()
{
    return pictureSet[0] || pictureSet[1] ? PICTURES "/" MODULE_FILE_NAME : PAGE_FILES "/" MODULE_FILE_NAME;
}

extern "C" {

// The picture for place 0 (the sphere) or 1 (the sky): `width` x `height` RGBA pixels, rows top
// first; no pixels (width 0) gives the place the module's own texture again. A HostStatus; a
// picture that cannot be made is one warning to the page, and the place keeps what it had.
EMSCRIPTEN_KEEPALIVE int vorthanePagePicture(int place, const uint8_t* rgba, int width, int height)
{
    if (place < 0 || place > 1) return HOST_USAGE;
    std::string path = std::string(PICTURES "/") + textureNames[place];
    if (width <= 0 || height <= 0 || !rgba) {
        pictureSet[place] = false;
        copyFile(std::string(PAGE_FILES "/") + textureNames[place], path);
        return HOST_OK;
    }
    Image picture;
    imageFromRgba(rgba, width, height, &picture);
    std::vector<uint8_t> bytes;
    if (!encodeModuleTexture(picture, &bytes)) {
        hostWarning("the picture (%dx%d) cannot be made into a texture; the %s keeps its own", width, height,
                    place == 0 ? "sphere" : "sky");
        return HOST_BAD_INPUT;
    }
    bool wasSet = pictureSet[place];
    pictureSet[place] = true;
    if (!prepareFolder() || !writeWhole(path, bytes)) {
        pictureSet[place] = wasSet;
        hostWarning("the picture cannot be kept for the module (%s); the %s keeps its own", strerror(errno), place == 0 ? "sphere" : "sky");
        return HOST_NO_OUTPUT;
    }
    return HOST_OK;
}

}  // extern "C"
