// The Glide 2.x subset the module calls, and grHints: types, record layouts and constants of the published
// interface of the Voodoo Graphics board. On i686 Windows these resolve to glide2x.dll by its
// stdcall names; on Linux to libglide2x.so (our software board) or any library of the same names.
#pragma once

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
// With stdcall the called function pops its own arguments, so a declaration that lacks this mark
// would fail to link or unbalance the stack on 32-bit Windows. Elsewhere the macro is empty and
// the platform's default C convention applies.
#define FX_CALL __attribute__((stdcall))
#else
#define FX_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t FxU8;
typedef uint16_t FxU16;
typedef int16_t FxI16;
typedef uint32_t FxU32;
typedef int32_t FxI32;
// A full int rather than a C++ bool: it is four bytes wide both as a return value and inside
// GrVoodooConfig_t, whose layout depends on that.
typedef int FxBool;
typedef float FxFloat;

#define FXTRUE 1
#define FXFALSE 0

typedef FxU32 GrColor_t;
typedef FxU8 GrAlpha_t;
typedef FxU32 GrMipMapId_t;
// From here to GrHint_t the names are aliases of one 32-bit integer, not distinct types. The
// compiler accepts a clamp mode where a filter mode belongs, so check the argument order of long
// calls such as guTexAllocateMemory by eye.
typedef FxI32 GrChipID_t;
typedef FxI32 GrLOD_t;
typedef FxI32 GrAspectRatio_t;
typedef FxI32 GrTextureFormat_t;
typedef FxI32 GrCullMode_t;
typedef FxI32 GrAlphaBlendFnc_t;
typedef FxI32 GrScreenResolution_t;
typedef FxI32 GrScreenRefresh_t;
typedef FxI32 GrColorFormat_t;
typedef FxI32 GrOriginLocation_t;
typedef FxI32 GrMipMapMode_t;
typedef FxI32 GrTextureClampMode_t;
typedef FxI32 GrTextureFilterMode_t;
typedef FxI32 GrTextureCombineFnc_t;
typedef FxI32 GrColorCombineFnc_t;
typedef FxI32 GrDepthBufferMode_t;
typedef FxI32 GrSstType;
typedef FxI32 GrHint_t;

// The handle type is unsigned, so this is 0xFFFFFFFF. Compare for equality; a test for a negative
// handle could never be true.
#define GR_NULL_MIPMAP_HANDLE ((GrMipMapId_t)-1)

// Screen vertex: floats, colours and alpha 0..255, oow = 1/w, s/w and t/w per texture unit.
typedef struct {
    float sow;
    float tow;
    float oow;
} GrTmuVertex;

// This count sizes arrays inside GrVertex and GrVoodooConfig_t, so it is part of the binary
// interface. Changing it would move fields the library reads by offset and break the size checks
// below.
#define GLIDE_NUM_TMU 2

// The field order is fixed by the library: ooz stands between the colours and alpha, which puts a
// after seven floats at byte 28 and oow at 32. Nine floats plus two units of three make 15, or 60
// bytes.
typedef struct {
    float x, y, z;
    float r, g, b;
    float ooz;
    float a;
    float oow;
    GrTmuVertex tmuvtx[GLIDE_NUM_TMU];
} GrVertex;

#define MAX_NUM_SST 4

typedef struct {
    int tmuRev;
    int tmuRam;
} GrTMUConfig_t;

typedef struct {
    int fbRam;
    int fbiRev;
    int nTexelfx;
    FxBool sliDetect;
    GrTMUConfig_t tmuConfig[GLIDE_NUM_TMU];
} GrVoodooConfig_t;

typedef struct {
    int fbRam;
    int nTexelfx;
    GrTMUConfig_t tmuConfig;
} GrSst96Config_t;

typedef struct {
    int rev;
} GrAT3DConfig_t;

typedef GrVoodooConfig_t GrVoodoo2Config_t;

// Each SSTs entry is a 4-byte type and a union as large as its biggest member, the 32-byte
// GrVoodooConfig_t. With the count in front that gives 4 + 4 * 36 = 148 bytes, whichever boards
// are present.
typedef struct {
    int num_sst;
    struct {
        GrSstType type;
        // The members overlap, so look at type first and read the one that matches it; the others
        // would show the same bytes under wrong names.
        union {
            GrVoodooConfig_t VoodooConfig;
            GrSst96Config_t SST96Config;
            GrAT3DConfig_t AT3DConfig;
            GrVoodoo2Config_t Voodoo2Config;
        } sstBoard;
    } SSTs[MAX_NUM_SST];
} GrHwConfiguration;

#define GR_SSTTYPE_VOODOO 0
#define GR_SSTTYPE_SST96 1
#define GR_SSTTYPE_AT3D 2
#define GR_SSTTYPE_Voodoo2 3

typedef struct {
    FxU32 width, height;
    int small_lod, large_lod;
    GrAspectRatio_t aspect_ratio;
    GrTextureFormat_t format;
} Gu3dfHeader;

// Offsets follow from the element sizes: 16 bytes of yRGB, then two blocks of 4 * 3 * 2 = 24
// bytes, then 48 bytes of packed_data from byte 64, 112 in total.
typedef struct {
    FxU8 yRGB[16];
    FxI16 iRGB[4][3];
    FxI16 qRGB[4][3];
    FxU32 packed_data[12];
} GuNccTable;

typedef struct {
    FxU32 data[256];
} GuTexPalette;

// Nothing in the union says which member is filled; header.format in Gu3dfInfo has to tell. Its
// size is that of the palette, 1024 bytes, even when it holds the 112-byte NCC table.
typedef union {
    GuNccTable nccTable;
    GuTexPalette palette;
} GuTexTable;

// The caller owns the image memory: gu3dfGetInfo reports mem_required, the caller points data at a
// buffer of at least that size, and gu3dfLoad then fills it. The pointer makes the size differ on
// 64-bit targets, where mem_required moves from byte 1052 to 1056.
typedef struct {
    Gu3dfHeader header;
    GuTexTable table;
    void* data;
    FxU32 mem_required;
} Gu3dfInfo;

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(GrTmuVertex) == 12, "GrTmuVertex is 12 bytes");
static_assert(sizeof(GrVertex) == 60, "GrVertex is 60 bytes");
static_assert(offsetof(GrVertex, a) == 28 && offsetof(GrVertex, oow) == 32, "GrVertex a, oow");
static_assert(offsetof(GrVertex, tmuvtx) == 36, "GrVertex tmuvtx[0] at 36");
static_assert(sizeof(GrHwConfiguration) == 148, "GrHwConfiguration is 148 bytes");
static_assert(sizeof(Gu3dfHeader) == 24, "Gu3dfHeader is 24 bytes");
static_assert(sizeof(GuNccTable) == 112, "GuNccTable is 112 bytes");
static_assert(offsetof(GuNccTable, iRGB) == 16 && offsetof(GuNccTable, qRGB) == 40 &&
                  offsetof(GuNccTable, packed_data) == 64, "GuNccTable fields");
static_assert(sizeof(GuTexPalette) == 1024, "GuTexPalette is 1024 bytes");
static_assert(sizeof(Gu3dfInfo) == 1056, "Gu3dfInfo is 1056 bytes");
static_assert(offsetof(Gu3dfInfo, table) == 24 && offsetof(Gu3dfInfo, data) == 1048 &&
                  offsetof(Gu3dfInfo, mem_required) == 1052, "Gu3dfInfo fields");
#endif
static_assert(sizeof(GrVertex) == 15 * sizeof(float), "GrVertex is 15 floats on every target");

// Level of detail: a smaller value is a bigger map.
#define GR_LOD_256 0x0
// The longer side is 256 shifted right by the value: GR_LOD_32 is 3, and 256 >> 3 is 32. A chain
// from GR_LOD_4 down to GR_LOD_1 therefore has 8 - 6 + 1 = 3 levels.
#define GR_LOD_128 0x1
#define GR_LOD_64 0x2
#define GR_LOD_32 0x3
#define GR_LOD_16 0x4
#define GR_LOD_8 0x5
#define GR_LOD_4 0x6
#define GR_LOD_2 0x7
#define GR_LOD_1 0x8

// Aspect ratio, width x height.
#define GR_ASPECT_8x1 0x0
// The distance from GR_ASPECT_1x1, which is 3, is the power of two between the sides: 4x1 is 1,
// two steps away, hence a ratio of 4. Values below 3 are wide, values above it tall.
#define GR_ASPECT_4x1 0x1
#define GR_ASPECT_2x1 0x2
#define GR_ASPECT_1x1 0x3
#define GR_ASPECT_1x2 0x4
#define GR_ASPECT_1x4 0x5
#define GR_ASPECT_1x8 0x6

// Texel formats; values of 8 and above take 16 bits a texel.
#define GR_TEXFMT_8BIT 0x0
#define GR_TEXFMT_RGB_332 GR_TEXFMT_8BIT
#define GR_TEXFMT_YIQ_422 0x1
#define GR_TEXFMT_ALPHA_8 0x2
#define GR_TEXFMT_INTENSITY_8 0x3
#define GR_TEXFMT_ALPHA_INTENSITY_44 0x4
#define GR_TEXFMT_P_8 0x5
#define GR_TEXFMT_RSVD0 0x6
#define GR_TEXFMT_RSVD1 0x7
#define GR_TEXFMT_16BIT 0x8
#define GR_TEXFMT_ARGB_8332 GR_TEXFMT_16BIT
#define GR_TEXFMT_AYIQ_8422 0x9
#define GR_TEXFMT_RGB_565 0xa
#define GR_TEXFMT_ARGB_1555 0xb
#define GR_TEXFMT_ARGB_4444 0xc
#define GR_TEXFMT_ALPHA_INTENSITY_88 0xd
#define GR_TEXFMT_AP_88 0xe
#define GR_TEXFMT_RSVD2 0xf

#define GR_MIPMAPLEVELMASK_EVEN 0x1
#define GR_MIPMAPLEVELMASK_ODD 0x2
#define GR_MIPMAPLEVELMASK_BOTH 0x3

#define GR_MIPMAP_DISABLE 0x0
#define GR_MIPMAP_NEAREST 0x1
#define GR_MIPMAP_NEAREST_DITHER 0x2

#define GR_TEXTURECLAMP_WRAP 0x0
#define GR_TEXTURECLAMP_CLAMP 0x1

#define GR_TEXTUREFILTER_POINT_SAMPLED 0x0
#define GR_TEXTUREFILTER_BILINEAR 0x1

#define GR_CULL_DISABLE 0x0
#define GR_CULL_NEGATIVE 0x1
#define GR_CULL_POSITIVE 0x2

#define GR_BLEND_ZERO 0x0
#define GR_BLEND_SRC_ALPHA 0x1
#define GR_BLEND_SRC_COLOR 0x2
// Shares its value with GR_BLEND_SRC_COLOR. The position decides the meaning: a source factor
// takes the destination colour, a destination factor the source colour. One switch cannot have a
// case for both names; 0x6 and 0xf are paired the same way.
#define GR_BLEND_DST_COLOR 0x2
#define GR_BLEND_DST_ALPHA 0x3
#define GR_BLEND_ONE 0x4
#define GR_BLEND_ONE_MINUS_SRC_ALPHA 0x5
#define GR_BLEND_ONE_MINUS_SRC_COLOR 0x6
#define GR_BLEND_ONE_MINUS_DST_COLOR 0x6
#define GR_BLEND_ONE_MINUS_DST_ALPHA 0x7
#define GR_BLEND_ALPHA_SATURATE 0xf
#define GR_BLEND_PREFOG_COLOR 0xf

#define GR_DEPTHBUFFER_DISABLE 0x0
#define GR_DEPTHBUFFER_ZBUFFER 0x1
#define GR_DEPTHBUFFER_WBUFFER 0x2

#define GR_TEXTURECOMBINE_ZERO 0x0
#define GR_TEXTURECOMBINE_DECAL 0x1
#define GR_TEXTURECOMBINE_OTHER 0x2
#define GR_TEXTURECOMBINE_ADD 0x3
#define GR_TEXTURECOMBINE_MULTIPLY 0x4
#define GR_TEXTURECOMBINE_SUBTRACT 0x5
#define GR_TEXTURECOMBINE_ONE 0xa

#define GR_COLORCOMBINE_ZERO 0x0
#define GR_COLORCOMBINE_CCRGB 0x1
#define GR_COLORCOMBINE_ITRGB 0x2
#define GR_COLORCOMBINE_DECAL_TEXTURE 0x4
#define GR_COLORCOMBINE_ONE 0x10

#define GR_RESOLUTION_640x480 0x7
#define GR_REFRESH_60Hz 0x0

#define GR_COLORFORMAT_ARGB 0x0
#define GR_COLORFORMAT_ABGR 0x1
#define GR_COLORFORMAT_RGBA 0x2
#define GR_COLORFORMAT_BGRA 0x3

#define GR_ORIGIN_UPPER_LEFT 0x0
#define GR_ORIGIN_LOWER_LEFT 0x1

#define GR_TMU0 0x0
#define GR_TMU1 0x1
#define GR_FBI 0x3

#define GR_DITHER_DISABLE 0x0
#define GR_DITHER_2x2 0x1
#define GR_DITHER_4x4 0x2

// grHints: GR_MIPMAP_NEAREST_DITHER dithers between levels only while this hint is nonzero.
#define GR_HINT_ALLOW_MIPMAP_DITHER 0x3

// The operations the module calls.
void FX_CALL grGlideInit(void);
FxBool FX_CALL grSstQueryHardware(GrHwConfiguration* hwconfig);
void FX_CALL grSstSelect(int which_sst);
FxBool FX_CALL grSstWinOpen(FxU32 hWnd, GrScreenResolution_t screen_resolution, GrScreenRefresh_t refresh_rate,
                            GrColorFormat_t color_format, GrOriginLocation_t origin_location, int nColBuffers,
                            int nAuxBuffers);
void FX_CALL grColorMask(FxBool rgb, FxBool alpha);
void FX_CALL grAlphaBlendFunction(GrAlphaBlendFnc_t rgb_sf, GrAlphaBlendFnc_t rgb_df, GrAlphaBlendFnc_t alpha_sf,
                                  GrAlphaBlendFnc_t alpha_df);
void FX_CALL grDepthBufferMode(GrDepthBufferMode_t mode);
// Must come before gu3dfLoad, because its answer sizes the buffer. The fuzz target holds it to
// leaving mem_required and the header zero when it refuses a file.
FxBool FX_CALL gu3dfGetInfo(const char* filename, Gu3dfInfo* info);
FxBool FX_CALL gu3dfLoad(const char* filename, Gu3dfInfo* info);
// The smallest level comes before the largest, and by value it is the greater or equal number: a
// 4x2 map with its full chain passes GR_LOD_1 (8), then GR_LOD_4 (6).
GrMipMapId_t FX_CALL guTexAllocateMemory(GrChipID_t tmu, FxU8 odd_even_mask, int width, int height,
                                         GrTextureFormat_t fmt, GrMipMapMode_t mm_mode, GrLOD_t smallest_lod,
                                         GrLOD_t largest_lod, GrAspectRatio_t aspect, GrTextureClampMode_t s_clamp,
                                         GrTextureClampMode_t t_clamp, GrTextureFilterMode_t minfilter,
                                         GrTextureFilterMode_t magfilter, float lod_bias, FxBool trilinear);
// No size is passed: the extent of src follows from what mmid was allocated with, so format,
// aspect and levels there must match the image in memory.
void FX_CALL guTexDownloadMipMap(GrMipMapId_t mmid, const void* src, const GuNccTable* table);
void FX_CALL grTexCombineFunction(GrChipID_t tmu, GrTextureCombineFnc_t fnc);
void FX_CALL guColorCombineFunction(GrColorCombineFnc_t fnc);
void FX_CALL grCullMode(GrCullMode_t mode);
void FX_CALL guTexSource(GrMipMapId_t mmid);
void FX_CALL grBufferClear(GrColor_t color, GrAlpha_t alpha, FxU16 depth);
void FX_CALL grDrawTriangle(const GrVertex* a, const GrVertex* b, const GrVertex* c);
// The vertices lie back to back and are stepped through by the size of GrVertex, so adding a field
// for private use would misplace each vertex after the first.
void FX_CALL grDrawPolygonVertexList(int nVerts, const GrVertex vlist[]);
void FX_CALL grBufferSwap(int swap_interval);
void FX_CALL grGlideShutdown(void);

// Not called by the module; the board honours GR_HINT_ALLOW_MIPMAP_DITHER and ignores the others.
void FX_CALL grHints(GrHint_t hintType, FxU32 hintMask);

#ifdef __cplusplus
}
#endif
