// A recording glide2x.dll for the Windows test hosts: Glide's exports, each call noted in order
// with the path it was given, a board always present and textures that always read.
#include "glide2x.h"

#include <string.h>

#include "recording_glide.h"

// Takes the place of glide2x.dll by logging calls and answering with success and fixed data,
// without drawing. The Glide exports pass their own names to one shared static log, and the two
// gu3df readers add the file name. The host reads and clears that log through the recorder
// exports. Once 4096 calls are held, later ones are only counted as dropped, so the log keeps the
// earliest calls in order.
enum { MaxCalls = 4096, PathBytes = 300 };

// Static storage starts zeroed, so the log is empty and the first handle is 0 even before
// grGlideInit. Nothing locks it, so calls must not come from several threads at once.
static struct {
    RecordedCall calls[MaxCalls];
    int count;
    int dropped;
    GrMipMapId_t nextHandle;
} recorder;

static void record(const char* name, const char* path = nullptr)
{
    if (recorder.count == MaxCalls) {
        recorder.dropped++;
        return;
    }
    RecordedCall& call = recorder.calls[recorder.count++];
    // strncpy adds no terminator when the source fills the space, so the last byte is set by hand.
    // A longer name or path is cut short.
    strncpy(call.name, name, sizeof call.name - 1);
    call.name[sizeof call.name - 1] = '\0';
    // Slots are reused after a reset, so a path from an earlier call has to be cleared.
    call.path[0] = '\0';
    if (path != nullptr) {
        strncpy(call.path, path, sizeof call.path - 1);
        call.path[sizeof call.path - 1] = '\0';
    }
}

extern "C" int recorderCallCount(void) { return recorder.count; }
extern "C" int recorderDroppedCalls(void) { return recorder.dropped; }
// The pointer leads into the log itself. After a reset the same slot can be overwritten, so a
// caller that needs the entry longer must copy it.
extern "C" const RecordedCall* recorderCall(int index)
{
    return (index >= 0 && index < recorder.count) ? &recorder.calls[index] : nullptr;
}
// nextHandle is left alone, so a module that is already running still gets fresh texture handles
// after the log is cleared.
extern "C" void recorderReset(void)
{
    recorder.count = 0;
    recorder.dropped = 0;
}

extern "C" void FX_CALL grGlideInit(void)
{
    record("grGlideInit");
    recorder.nextHandle = 0;
}
extern "C" FxBool FX_CALL grSstQueryHardware(GrHwConfiguration* hwconfig)
{
    record("grSstQueryHardware");
    // Fields other than the board count read as zero.
    memset(hwconfig, 0, sizeof *hwconfig);
    hwconfig->num_sst = 1;
    return FXTRUE;
}
extern "C" void FX_CALL grSstSelect(int) { record("grSstSelect"); }
extern "C" FxBool FX_CALL grSstWinOpen(FxU32, GrScreenResolution_t, GrScreenRefresh_t, GrColorFormat_t,
                                       GrOriginLocation_t, int, int)
{
    record("grSstWinOpen");
    return FXTRUE;
}
extern "C" void FX_CALL grColorMask(FxBool, FxBool) { record("grColorMask"); }
extern "C" void FX_CALL grAlphaBlendFunction(GrAlphaBlendFnc_t, GrAlphaBlendFnc_t, GrAlphaBlendFnc_t,
                                             GrAlphaBlendFnc_t)
{
    record("grAlphaBlendFunction");
}
extern "C" void FX_CALL grDepthBufferMode(GrDepthBufferMode_t) { record("grDepthBufferMode"); }

// Every file describes an 8x8 RGB565 texture with one level: 128 bytes of image.
static void describeTexture(Gu3dfInfo* info)
{
    info->header.width = 8;
    info->header.height = 8;
    info->header.small_lod = GR_LOD_8;
    info->header.large_lod = GR_LOD_8;
    info->header.aspect_ratio = GR_ASPECT_1x1;
    info->header.format = GR_TEXFMT_RGB_565;
    info->mem_required = 8 * 8 * 2;
}
extern "C" FxBool FX_CALL gu3dfGetInfo(const char* filename, Gu3dfInfo* info)
{
    record("gu3dfGetInfo", filename);
    describeTexture(info);
    return FXTRUE;
}
extern "C" FxBool FX_CALL gu3dfLoad(const char* filename, Gu3dfInfo* info)
{
    record("gu3dfLoad", filename);
    describeTexture(info);
    // describeTexture has to run first, as it sets the size used here. The caller must already
    // have pointed `data` at 128 writable bytes; each RGB565 pixel becomes 0x5A5A.
    memset(info->data, 0x5a, info->mem_required);
    return FXTRUE;
}
extern "C" GrMipMapId_t FX_CALL guTexAllocateMemory(GrChipID_t, FxU8, int, int, GrTextureFormat_t, GrMipMapMode_t,
                                                    GrLOD_t, GrLOD_t, GrAspectRatio_t, GrTextureClampMode_t,
                                                    GrTextureClampMode_t, GrTextureFilterMode_t,
                                                    GrTextureFilterMode_t, float, FxBool)
{
    record("guTexAllocateMemory");
    // Handles run 0, 1, 2 and so on in allocation order, starting over at grGlideInit.
    return recorder.nextHandle++;
}
extern "C" void FX_CALL guTexDownloadMipMap(GrMipMapId_t, const void*, const GuNccTable*)
{
    record("guTexDownloadMipMap");
}
extern "C" void FX_CALL grTexCombineFunction(GrChipID_t, GrTextureCombineFnc_t) { record("grTexCombineFunction"); }
extern "C" void FX_CALL guColorCombineFunction(GrColorCombineFnc_t) { record("guColorCombineFunction"); }
extern "C" void FX_CALL grCullMode(GrCullMode_t) { record("grCullMode"); }
extern "C" void FX_CALL guTexSource(GrMipMapId_t) { record("guTexSource"); }
extern "C" void FX_CALL grBufferClear(GrColor_t, GrAlpha_t, FxU16) { record("grBufferClear"); }
extern "C" void FX_CALL grDrawTriangle(const GrVertex*, const GrVertex*, const GrVertex*) { record("grDrawTriangle"); }
extern "C" void FX_CALL grDrawPolygonVertexList(int, const GrVertex*) { record("grDrawPolygonVertexList"); }
extern "C" void FX_CALL grBufferSwap(int) { record("grBufferSwap"); }
extern "C" void FX_CALL grGlideShutdown(void) { record("grGlideShutdown"); }
