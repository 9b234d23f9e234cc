// startDevice and loadTexture: the display opened, the render state set, the .3df textures read beside the library.
#include "device/display_startup.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "win32api.h"

GrMipMapId_t sphereTexture = GR_NULL_MIPMAP_HANDLE;
GrMipMapId_t cloudTexture = GR_NULL_MIPMAP_HANDLE;

#define PATH_BUFFER_SIZE 260 // MAX_PATH, terminator included

// Whether this start found a board: without one there is no texture memory to fill, and the
// missing board's line is the only report.
static bool boardFound = false;

static void reportTexture(const char* fileName, const char* reason)
{
    // The only other report on standard output besides the missing board; the frames go on
    // drawing without the texture.
    printf("Vorthane: texture %s not loaded: %s\n", fileName, reason);
    fflush(stdout);
}

// Fills `path` with the directory of the library's own file, backslash kept, followed by
// `fileName`. Returns false, having reported why, when the whole path cannot be had.
static bool texturePath(const VisModule* module, const char* fileName, char* path)
{
    // A stale last error must not pass for a truncation.
    SetLastError(ERROR_SUCCESS);
    DWORD length = GetModuleFileNameA(module->moduleInstance, path, PATH_BUFFER_SIZE);
    if (length == 0) {
        reportTexture(fileName, "the library's own file name is not known");
        return false;
    }
    if (length >= PATH_BUFFER_SIZE || GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        // A cut path names some other directory; nothing is opened from it.
        reportTexture(fileName, "the library's path is longer than 259 characters");
        return false;
    }
    path[length] = '\0';

    // Only the backslash separates; with none the file is looked for by its bare name.
    char* lastSeparator = strrchr(path, '\\');
    if (lastSeparator != nullptr)
        lastSeparator[1] = '\0';
    else
        path[0] = '\0';

    size_t directoryLength = strlen(path);
    size_t nameLength = strlen(fileName);
    if (directoryLength + nameLength >= PATH_BUFFER_SIZE) {
        reportTexture(fileName, "the library's directory and the file name are longer than 259 characters");
        return false;
    }
    memcpy(path + directoryLength, fileName, nameLength + 1);
    return true;
}

GrMipMapId_t loadTexture(VisModule* module, const char* fileName)
{
    char path[PATH_BUFFER_SIZE];
    if (!texturePath(module, fileName, path))
        return GR_NULL_MIPMAP_HANDLE;

    // Nothing is allocated on the board from a description or an image that was not read.
    Gu3dfInfo info = {};
    if (!gu3dfGetInfo(path, &info)) {
        reportTexture(fileName, "not a readable .3df texture file");
        return GR_NULL_MIPMAP_HANDLE;
    }
    void* image = malloc(info.mem_required);
    if (image == nullptr) {
        reportTexture(fileName, "no memory for its image");
        return GR_NULL_MIPMAP_HANDLE;
    }
    info.data = image;
    if (!gu3dfLoad(path, &info)) {
        free(image);
        reportTexture(fileName, "its image could not be read");
        return GR_NULL_MIPMAP_HANDLE;
    }

    // Texture unit 0 holds every level, repeating in s and t (the backdrop's s runs past 256),
    // bilinear, nearest level dithered, no bias, no blend between levels.
    GrMipMapId_t handle = guTexAllocateMemory(GR_TMU0, GR_MIPMAPLEVELMASK_BOTH, (int)info.header.width,
                                              (int)info.header.height, info.header.format,
                                              GR_MIPMAP_NEAREST_DITHER, info.header.small_lod,
                                              info.header.large_lod, info.header.aspect_ratio, GR_TEXTURECLAMP_WRAP,
                                              GR_TEXTURECLAMP_WRAP, GR_TEXTUREFILTER_BILINEAR,
                                              GR_TEXTUREFILTER_BILINEAR, 0.0f, FXFALSE);
    if (handle == GR_NULL_MIPMAP_HANDLE) {
        if (boardFound)
            reportTexture(fileName, "texture memory is full");
    } else {
        guTexDownloadMipMap(handle, info.data, &info.table.nccTable); // the board copies both
    }
    free(image);
    return handle;
}

void startDevice(VisModule* module)
{
    grGlideInit();
    GrHwConfiguration hardware = {};
    boardFound = grSstQueryHardware(&hardware) != 0;
    if (boardFound) {
        grSstSelect(0);
        // 640x480 at 60 Hz, RGBA, origin lower left so y grows upward, front and back buffers
        // and one auxiliary buffer. A display that does not open shows nothing, unreported.
        grSstWinOpen(0, GR_RESOLUTION_640x480, GR_REFRESH_60Hz, GR_COLORFORMAT_RGBA, GR_ORIGIN_LOWER_LEFT, 2, 1);
    } else {
        // Start-up goes on: the frames then draw on no display, and the control window still ends them.
        fputs("ERROR: no Voodoo Graphics!\n", stdout);
        fflush(stdout);
    }
    grColorMask(FXTRUE, FXTRUE);
    // Source alpha over one minus source alpha; every vertex carries alpha 255, so a texel replaces the pixel.
    grAlphaBlendFunction(GR_BLEND_SRC_ALPHA, GR_BLEND_ONE_MINUS_SRC_ALPHA, GR_BLEND_ONE, GR_BLEND_ZERO);
    grDepthBufferMode(GR_DEPTHBUFFER_DISABLE); // later drawing covers earlier; culling hides the far side
    sphereTexture = loadTexture(module, "tripper3p.3df");
    cloudTexture = loadTexture(module, "clouds2.3df");
    grTexCombineFunction(GR_TMU0, GR_TEXTURECOMBINE_DECAL);
    guColorCombineFunction(GR_COLORCOMBINE_DECAL_TEXTURE);
    grCullMode(GR_CULL_POSITIVE);
}
