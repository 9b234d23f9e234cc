// A board whose texture memory is always full: guTexAllocateMemory answers GR_NULL_MIPMAP_HANDLE, everything else is the software board's.
#include "glide2x.h"

extern "C" {
int fullTextureMemoryRefusals = 0;
} // read by the test, which also keeps this library linked

extern "C" GrMipMapId_t FX_CALL guTexAllocateMemory(GrChipID_t, FxU8, int, int, GrTextureFormat_t, GrMipMapMode_t,
                                                     GrLOD_t, GrLOD_t, GrAspectRatio_t, GrTextureClampMode_t,
                                                     GrTextureClampMode_t, GrTextureFilterMode_t,
                                                     GrTextureFilterMode_t, float, FxBool)
{
    fullTextureMemoryRefusals++;
    return GR_NULL_MIPMAP_HANDLE;
}
