// The null Glide library: every function the module calls, doing nothing but counting triangles.
#include "null_glide.h"

#include <string.h>

#include "glide2x.h"

// Start-up calls report success with fixed values, so the module's frame code runs with no board
// and no texture files. Two unlocked statics carry state between calls: the draw calls add to the
// triangle total, and texture allocation takes its handles from a counter. gu3dfGetInfo must come
// before gu3dfLoad, which relies on the size it wrote.
static uint64_t triangles;
static GrMipMapId_t nextHandle;

extern "C" {

uint64_t nullGlideTriangles(void) { return triangles; }

// Handles start again at 0, but the triangle total keeps growing, so a benchmark subtracts two
// readings.
void grGlideInit(void) { nextHandle = 0; }
FxBool grSstQueryHardware(GrHwConfiguration* hwconfig)
{
    memset(hwconfig, 0, sizeof *hwconfig);
    hwconfig->num_sst = 1;
    return FXTRUE;
}
void grSstSelect(int) {}
FxBool grSstWinOpen(FxU32, GrScreenResolution_t, GrScreenRefresh_t, GrColorFormat_t, GrOriginLocation_t, int, int)
{
    return FXTRUE;
}
void grColorMask(FxBool, FxBool) {}
void grAlphaBlendFunction(GrAlphaBlendFnc_t, GrAlphaBlendFnc_t, GrAlphaBlendFnc_t, GrAlphaBlendFnc_t) {}
void grDepthBufferMode(GrDepthBufferMode_t) {}
// No file is read: every texture is described as one 8x8 RGB565 level and handed out a handle.
FxBool gu3dfGetInfo(const char*, Gu3dfInfo* info)
{
    info->header = {8, 8, GR_LOD_8, GR_LOD_8, GR_ASPECT_1x1, GR_TEXFMT_RGB_565};
    // 128 bytes: info->data must point to at least this much before gu3dfLoad zeroes it.
    info->mem_required = 8 * 8 * 2;
    return FXTRUE;
}
FxBool gu3dfLoad(const char*, Gu3dfInfo* info)
{
    memset(info->data, 0, info->mem_required);
    return FXTRUE;
}
GrMipMapId_t guTexAllocateMemory(GrChipID_t, FxU8, int, int, GrTextureFormat_t, GrMipMapMode_t, GrLOD_t, GrLOD_t,
                                 GrAspectRatio_t, GrTextureClampMode_t, GrTextureClampMode_t, GrTextureFilterMode_t,
                                 GrTextureFilterMode_t, float, FxBool)
{
    return nextHandle++;
}
void guTexDownloadMipMap(GrMipMapId_t, const void*, const GuNccTable*) {}
void grTexCombineFunction(GrChipID_t, GrTextureCombineFnc_t) {}
void guColorCombineFunction(GrColorCombineFnc_t) {}
void grCullMode(GrCullMode_t) {}
void guTexSource(GrMipMapId_t) {}
void grBufferClear(GrColor_t, GrAlpha_t, FxU16) {}
void grDrawTriangle(const GrVertex*, const GrVertex*, const GrVertex*) { triangles++; }
// Adds one whatever the vertex count, which matches the triangles only for three-vertex polygons.
void grDrawPolygonVertexList(int, const GrVertex[]) { triangles++; }
void grBufferSwap(int) {}
void grGlideShutdown(void) {}
}
