// A Glide 2.x library that draws nothing: it records every call with its arguments and vertices.
#include <string.h>

#include "call_log.h"
#include "recording_platform.h"

// Fixed descriptions for the two texture files, told apart by the end of the path.
static const Gu3dfHeader sphereHeader = {256, 256, GR_LOD_1, GR_LOD_256, GR_ASPECT_1x1, GR_TEXFMT_RGB_565};
static const Gu3dfHeader cloudHeader = {256, 128, GR_LOD_2, GR_LOD_256, GR_ASPECT_2x1, GR_TEXFMT_YIQ_422};
// The full mip chain at two bytes a texel: the levels from 256x256 down to 1x1 hold 87381 texels,
// which makes 174762 bytes.
static const FxU32 sphereImageBytes = 174762;
// One byte a texel over eight levels, 256x128 down to 2x1: 32768 + 8192 + 2048 + 512 + 128 + 32 +
// 8 + 2 = 43690.
static const FxU32 cloudImageBytes = 43690;

// The info pointer of the latest gu3dfGetInfo call, kept only to be compared. gu3dfLoad and
// guTexDownloadMipMap record whether they were given the same structure, so the log holds a steady
// 0 or 1 where an address would vary.
static const Gu3dfInfo* lastDescribed;
static const void* lastLoadedImage;
static GrMipMapId_t nextHandle;
// Filled by gu3dfLoad in load order. Only indices below loadedCount are current, because a reset
// sets the count to 0 and leaves the old entries in place.
static const void* loadedImages[8];
static unsigned loadedSizes[8];
static int loadedCount;
static ImageLoadHook imageLoadHook;

void setImageLoadHook(ImageLoadHook hook) { imageLoadHook = hook; }

int loadedImageCount(void) { return loadedCount; }
// The index is not checked: it must be from 0 to loadedImageCount() - 1.
const void* loadedImageAt(int index) { return loadedImages[index]; }
unsigned loadedImageBytes(int index) { return loadedSizes[index]; }

static int endsWith(const char* text, const char* tail)
{
    size_t textLength = strlen(text), tailLength = strlen(tail);
    return tailLength <= textLength && strcmp(text + textLength - tailLength, tail) == 0;
}

// Stage 1 is the description in gu3dfGetInfo and stage 2 the load in gu3dfLoad. An empty
// configured name must be ruled out first, since endsWith finds an empty tail at the end of every
// path.
static int failsAt(const char* path, int stage)
{
    const PlatformConfig* config = platformConfig();
    return config->failTextureStage == stage && config->failTextureName[0] && endsWith(path, config->failTextureName);
}

// The image load hook survives a reset, so a caller that wants it gone must set it to 0 itself.
void resetRecordingGlide(void)
{
    lastDescribed = 0;
    lastLoadedImage = 0;
    nextHandle = 0;
    loadedCount = 0;
}

extern "C" {

void grGlideInit(void)
{
    beginCall("grGlideInit");
    // Handles start again at 0 with each initialisation. The reference model does the same at this
    // call, so the two stay in step.
    nextHandle = 0;
}

FxBool grSstQueryHardware(GrHwConfiguration* hwconfig)
{
    RecordedCall* call = beginCall("grSstQueryHardware");
    addArg(call, hwconfig != 0);
    if (hwconfig) {
        // Everything but the board count reads as zero, whatever the caller's structure held
        // before.
        memset(hwconfig, 0, sizeof *hwconfig);
        hwconfig->num_sst = platformConfig()->boardPresent ? 1 : 0;
    }
    return platformConfig()->boardPresent;
}

void grSstSelect(int which)
{
    addArg(beginCall("grSstSelect"), (uint64_t)(int64_t)which);
}

FxBool grSstWinOpen(FxU32 hWnd, GrScreenResolution_t resolution, GrScreenRefresh_t refresh, GrColorFormat_t format,
                    GrOriginLocation_t origin, int colorBuffers, int auxBuffers)
{
    RecordedCall* call = beginCall("grSstWinOpen");
    // Widening to int64_t first sign-extends the signed arguments, so -1 is logged as sixty-four
    // set bits, the same form the model's asArg gives.
    int64_t values[] = {hWnd, resolution, refresh, format, origin, colorBuffers, auxBuffers};
    for (int64_t value : values)
        addArg(call, (uint64_t)value);
    // Opening succeeds even when no board is configured; the absence of a board shows only through
    // grSstQueryHardware.
    return FXTRUE;
}

void grColorMask(FxBool rgb, FxBool alpha)
{
    RecordedCall* call = beginCall("grColorMask");
    addArg(call, (uint64_t)(int64_t)rgb);
    addArg(call, (uint64_t)(int64_t)alpha);
}

void grAlphaBlendFunction(GrAlphaBlendFnc_t rgbSf, GrAlphaBlendFnc_t rgbDf, GrAlphaBlendFnc_t alphaSf,
                          GrAlphaBlendFnc_t alphaDf)
{
    RecordedCall* call = beginCall("grAlphaBlendFunction");
    int64_t values[] = {rgbSf, rgbDf, alphaSf, alphaDf};
    for (int64_t value : values)
        addArg(call, (uint64_t)value);
}

void grDepthBufferMode(GrDepthBufferMode_t mode)
{
    addArg(beginCall("grDepthBufferMode"), (uint64_t)(int64_t)mode);
}

FxBool gu3dfGetInfo(const char* filename, Gu3dfInfo* info)
{
    RecordedCall* call = beginCall("gu3dfGetInfo");
    addArg(call, info != 0);
    addText(call, filename);
    // Set before the failure test, so a failed description, or a null info, also replaces the
    // pointer that later calls are compared with.
    lastDescribed = info;
    if (!filename || !info || failsAt(filename, 1))
        return FXFALSE;
    int clouds = endsWith(filename, "clouds2.3df");
    info->header = clouds ? cloudHeader : sphereHeader;
    info->mem_required = clouds ? cloudImageBytes : sphereImageBytes;
    return FXTRUE;
}

FxBool gu3dfLoad(const char* filename, Gu3dfInfo* info)
{
    RecordedCall* call = beginCall("gu3dfLoad");
    // Two flags stand in for the addresses: whether this is the structure last described, and
    // whether the caller has attached a buffer. expectTexture wants both to be 1.
    addArg(call, info != 0 && info == lastDescribed);
    addArg(call, info != 0 && info->data != 0);
    addText(call, filename);
    if (!filename || !info || !info->data || failsAt(filename, 2))
        return FXFALSE;
    // The hook has to run before the fill below, or it would see the pattern and not the buffer as
    // the caller handed it over.
    if (imageLoadHook)
        imageLoadHook(info->data, info->mem_required);
    // Every byte of the image is written, so a buffer shorter than mem_required shows under ASan.
    memset(info->data, 0xA5, info->mem_required);
    memset(&info->table, 0x3C, sizeof info->table);
    // Remembered only for a load that succeeds; guTexDownloadMipMap checks its source against it.
    lastLoadedImage = info->data;
    // Loads past the eighth still succeed and still become lastLoadedImage, but they are not
    // listed.
    if (loadedCount < 8) {
        loadedImages[loadedCount] = info->data;
        loadedSizes[loadedCount++] = info->mem_required;
    }
    return FXTRUE;
}

GrMipMapId_t guTexAllocateMemory(GrChipID_t tmu, FxU8 oddEvenMask, int width, int height, GrTextureFormat_t format,
                                 GrMipMapMode_t mipmapMode, GrLOD_t smallLod, GrLOD_t largeLod,
                                 GrAspectRatio_t aspect, GrTextureClampMode_t sClamp, GrTextureClampMode_t tClamp,
                                 GrTextureFilterMode_t minFilter, GrTextureFilterMode_t magFilter, float lodBias,
                                 FxBool lodBlend)
{
    RecordedCall* call = beginCall("guTexAllocateMemory");
    // Thirteen integers, then the bias as a float, then the blend flag: fifteen arguments in
    // parameter order, which expectTexture lists in the same order.
    int64_t values[] = {tmu, oddEvenMask, width, height, format, mipmapMode, smallLod, largeLod,
                        aspect, sClamp, tClamp, minFilter, magFilter};
    for (int64_t value : values)
        addArg(call, (uint64_t)value);
    addFloatArg(call, lodBias);
    addArg(call, (uint64_t)(int64_t)lodBlend);
    // Every call succeeds and takes the next number, so the first texture after grGlideInit is 0
    // and the second is 1.
    return nextHandle++;
}

void guTexDownloadMipMap(GrMipMapId_t mmid, const void* src, const GuNccTable* table)
{
    RecordedCall* call = beginCall("guTexDownloadMipMap");
    addArg(call, mmid);
    addArg(call, src != 0 && src == lastLoadedImage);
    // The table must be the one inside the structure last described; a copy elsewhere with equal
    // contents is recorded as 0.
    addArg(call, lastDescribed != 0 && (const void*)table == (const void*)&lastDescribed->table);
}

void grTexCombineFunction(GrChipID_t tmu, GrTextureCombineFnc_t fnc)
{
    RecordedCall* call = beginCall("grTexCombineFunction");
    addArg(call, (uint64_t)(int64_t)tmu);
    addArg(call, (uint64_t)(int64_t)fnc);
}

void guColorCombineFunction(GrColorCombineFnc_t fnc)
{
    addArg(beginCall("guColorCombineFunction"), (uint64_t)(int64_t)fnc);
}

void grCullMode(GrCullMode_t mode)
{
    addArg(beginCall("grCullMode"), (uint64_t)(int64_t)mode);
}

void guTexSource(GrMipMapId_t mmid)
{
    addArg(beginCall("guTexSource"), mmid);
}

void grBufferClear(GrColor_t color, GrAlpha_t alpha, FxU16 depth)
{
    RecordedCall* call = beginCall("grBufferClear");
    addArg(call, color);
    addArg(call, alpha);
    addArg(call, depth);
}

void grDrawTriangle(const GrVertex* a, const GrVertex* b, const GrVertex* c)
{
    RecordedCall* call = beginCall("grDrawTriangle");
    addVertexArgs(call, a);
    addVertexArgs(call, b);
    addVertexArgs(call, c);
}

void grDrawPolygonVertexList(int nVerts, const GrVertex vlist[])
{
    RecordedCall* call = beginCall("grDrawPolygonVertexList");
    addArg(call, (uint64_t)(int64_t)nVerts);
    // The full count is logged, but at most three vertices, so for a longer polygon the log shows
    // only the first three.
    for (int i = 0; i < nVerts && i < 3; ++i)
        addVertexArgs(call, &vlist[i]);
}

void grBufferSwap(int swapInterval)
{
    addArg(beginCall("grBufferSwap"), (uint64_t)(int64_t)swapInterval);
}

void grGlideShutdown(void)
{
    beginCall("grGlideShutdown");
}

}
