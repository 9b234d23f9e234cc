// The recording Glide library: defines every Glide function the module calls, in global scope ahead of the board.
#include "glide_recorder.h"

#include <string.h>

// Stands in for the Glide library by writing each call into a fixed array, in call order, for the
// tests to read back by index. Functions that return a result take it from recorderScript, apart
// from opening the window, which succeeds regardless. Recording comes before the scripted answer,
// so failed calls show up too. A test resets first and then changes the script, since a reset
// restores the defaults.
RecorderScript recorderScript;
static RecordedCall calls[RECORDER_CAPACITY];
static int callCount;
static int dropped;
static GrMipMapId_t nextHandle;

static const Gu3dfHeader defaultHeader = {256, 256, GR_LOD_1, GR_LOD_256, GR_ASPECT_1x1, GR_TEXFMT_RGB_565};

// Old records stay in the array; the zero count hides them, and record clears each slot on reuse.
void recorderReset(void)
{
    callCount = 0;
    dropped = 0;
    nextHandle = 0;
    recorderScript = {};
    // The assignment above zeroed the script, so just the nonzero defaults need setting;
    // allocationFails stays 0.
    recorderScript.hardwarePresent = 1;
    recorderScript.infoResult = FXTRUE;
    recorderScript.loadResult = FXTRUE;
    recorderScript.header = defaultHeader;
    // Texels of the full mipmap chain from 256x256 down to 1x1, 65536 + 16384 + ... + 4 + 1 =
    // 87381, at two bytes each for RGB 565: 174762 bytes.
    recorderScript.memRequired = 87381 * 2;
}

int recorderCallCount(void) { return callCount; }
int recorderDropped(void) { return dropped; }
// An index outside the kept calls, negative included, gives null rather than an old record.
const RecordedCall* recorderCall(int index) { return index >= 0 && index < callCount ? &calls[index] : nullptr; }

// Kept in static storage: the module's frames are checked for heap use with the recorder in place.
static RecordedCall* record(const char* name, int argCount = 0, const double* args = nullptr)
{
    // Callers fill in the returned record without a null check, so a full array hands out this
    // scratch one. It can't be reached through recorderCall and shows only in the dropped count.
    static RecordedCall overflow;
    if (callCount >= RECORDER_CAPACITY) {
        dropped++;
        return &overflow;
    }
    RecordedCall* call = &calls[callCount++];
    // Wipes what an earlier run left, so unset vertices and pointers read as zero and a cut path
    // stays terminated.
    memset(call, 0, sizeof *call);
    call->name = name;
    call->argCount = argCount;
    // argCount must not exceed the 15 places in arg; guTexAllocateMemory fills them all.
    for (int i = 0; i < argCount; i++)
        call->arg[i] = args[i];
    return call;
}

static RecordedCall* recordPath(const char* name, const char* path)
{
    RecordedCall* call = record(name);
    strncpy(call->text, path, RECORDER_TEXT - 1);
    return call;
}

extern "C" {

void grGlideInit(void) { record("grGlideInit"); }

FxBool grSstQueryHardware(GrHwConfiguration* hwconfig)
{
    record("grSstQueryHardware");
    memset(hwconfig, 0, sizeof *hwconfig);
    hwconfig->num_sst = recorderScript.hardwarePresent ? 1 : 0;
    return recorderScript.hardwarePresent ? FXTRUE : FXFALSE;
}

void grSstSelect(int which_sst)
{
    double a[] = {(double)which_sst};
    record("grSstSelect", 1, a);
}

FxBool grSstWinOpen(FxU32 hWnd, GrScreenResolution_t res, GrScreenRefresh_t refresh, GrColorFormat_t format,
                    GrOriginLocation_t origin, int nColBuffers, int nAuxBuffers)
{
    double a[] = {(double)hWnd, (double)res, (double)refresh, (double)format, (double)origin,
                  (double)nColBuffers, (double)nAuxBuffers};
    record("grSstWinOpen", 7, a);
    return FXTRUE;
}

void grColorMask(FxBool rgb, FxBool alpha)
{
    double a[] = {(double)rgb, (double)alpha};
    record("grColorMask", 2, a);
}

void grAlphaBlendFunction(GrAlphaBlendFnc_t rgb_sf, GrAlphaBlendFnc_t rgb_df, GrAlphaBlendFnc_t alpha_sf,
                          GrAlphaBlendFnc_t alpha_df)
{
    double a[] = {(double)rgb_sf, (double)rgb_df, (double)alpha_sf, (double)alpha_df};
    record("grAlphaBlendFunction", 4, a);
}

void grDepthBufferMode(GrDepthBufferMode_t mode)
{
    double a[] = {(double)mode};
    record("grDepthBufferMode", 1, a);
}

FxBool gu3dfGetInfo(const char* filename, Gu3dfInfo* info)
{
    recordPath("gu3dfGetInfo", filename);
    if (!recorderScript.infoResult)
        return FXFALSE;
    info->header = recorderScript.header;
    info->mem_required = recorderScript.memRequired;
    return FXTRUE;
}

FxBool gu3dfLoad(const char* filename, Gu3dfInfo* info)
{
    RecordedCall* call = recordPath("gu3dfLoad", filename);
    // Noted before the result is decided, so a failed load still shows which buffer it was given.
    call->pointer[0] = info->data;
    if (!recorderScript.loadResult)
        return FXFALSE;
    // Writes the whole image as the real loader does, so a short buffer shows under the sanitizers.
    memset(info->data, 0x5a, info->mem_required);
    // A different fill from the image's, so a download given this table records 0xa5 as its first
    // byte.
    memset(&info->table, 0xa5, sizeof info->table);
    return FXTRUE;
}

GrMipMapId_t guTexAllocateMemory(GrChipID_t tmu, FxU8 odd_even_mask, int width, int height, GrTextureFormat_t fmt,
                                 GrMipMapMode_t mm_mode, GrLOD_t smallest_lod, GrLOD_t largest_lod,
                                 GrAspectRatio_t aspect, GrTextureClampMode_t s_clamp, GrTextureClampMode_t t_clamp,
                                 GrTextureFilterMode_t minfilter, GrTextureFilterMode_t magfilter, float lod_bias,
                                 FxBool trilinear)
{
    double a[] = {(double)tmu,       (double)odd_even_mask, (double)width,     (double)height,    (double)fmt,
                  (double)mm_mode,   (double)smallest_lod,  (double)largest_lod, (double)aspect,  (double)s_clamp,
                  (double)t_clamp,   (double)minfilter,     (double)magfilter, (double)lod_bias, (double)trilinear};
    record("guTexAllocateMemory", 15, a);
    if (recorderScript.allocationFails)
        return GR_NULL_MIPMAP_HANDLE;
    // Handles count up from 0 after a reset, and a failed allocation uses none up.
    return nextHandle++;
}

void guTexDownloadMipMap(GrMipMapId_t mmid, const void* src, const GuNccTable* table)
{
    double a[] = {(double)mmid};
    RecordedCall* call = record("guTexDownloadMipMap", 1, a);
    call->pointer[0] = src;
    call->pointer[1] = table;
    // The byte is copied now because the caller may change or release the table after the call; a
    // null table records 0.
    call->tableFirstByte = table ? table->yRGB[0] : 0;
}

void grTexCombineFunction(GrChipID_t tmu, GrTextureCombineFnc_t fnc)
{
    double a[] = {(double)tmu, (double)fnc};
    record("grTexCombineFunction", 2, a);
}

void guColorCombineFunction(GrColorCombineFnc_t fnc)
{
    double a[] = {(double)fnc};
    record("guColorCombineFunction", 1, a);
}

void grCullMode(GrCullMode_t mode)
{
    double a[] = {(double)mode};
    record("grCullMode", 1, a);
}

void guTexSource(GrMipMapId_t mmid)
{
    double a[] = {(double)mmid};
    record("guTexSource", 1, a);
}

void grBufferClear(GrColor_t color, GrAlpha_t alpha, FxU16 depth)
{
    double a[] = {(double)color, (double)alpha, (double)depth};
    record("grBufferClear", 3, a);
}

void grDrawTriangle(const GrVertex* a, const GrVertex* b, const GrVertex* c)
{
    RecordedCall* call = record("grDrawTriangle");
    call->vertexCount = 3;
    call->vertex[0] = *a;
    call->vertex[1] = *b;
    call->vertex[2] = *c;
}

void grDrawPolygonVertexList(int nVerts, const GrVertex vlist[])
{
    double a[] = {(double)nVerts};
    RecordedCall* call = record("grDrawPolygonVertexList", 1, a);
    // The record has room for three vertices: a polygon of 5 keeps its first three, while arg[0]
    // still says 5.
    call->vertexCount = nVerts < 3 ? nVerts : 3;
    for (int i = 0; i < call->vertexCount; i++)
        call->vertex[i] = vlist[i];
}

void grBufferSwap(int swap_interval)
{
    double a[] = {(double)swap_interval};
    record("grBufferSwap", 1, a);
}

void grGlideShutdown(void) { record("grGlideShutdown"); }
}
