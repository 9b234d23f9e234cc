// Board start-up, query, selection, display open and shutdown, and the render-state setters.
#include <stdlib.h>
#include <string.h>

#include "board_state.h"
#include "vboard.h"

BoardRegs regs;

// Where the board is in its life: Glide initialised, which board selected, display open.
struct BoardLife {
    bool initialised;
    int selectedSst;
    bool displayOpen;
    int fastPath; // as vboardSetFastPath sets it
    bool mipMapDitherHint;    // grHints(GR_HINT_ALLOW_MIPMAP_DITHER, nonzero) since grSstWinOpen
    bool mipMapDitherSetting; // VORTHANE_MIPMAP_DITHER as grSstWinOpen found it
    bool vectorsChosen;       // grSstWinOpen has chosen them:
    SpanVectors vectors;      // the processor's widest, capped by VORTHANE_BOARD_VECTORS
};

// Constant-initialised, so that a call made while other libraries' constructors run finds it so.
static BoardLife life = {false, 0, false, 1, false, false, false, vectorsNone};

// A board setting is on when its environment variable holds anything but "" or "0".
static bool settingOn(const char* name)
{
    const char* value = getenv(name);
    return value != nullptr && value[0] != '\0' && strcmp(value, "0") != 0;
}

static bool boardHidden() { return settingOn(VBOARD_NO_BOARD_ENV); }

static const char* const vectorNames[] = {"none", "sse4.1", "avx2", "avx512"}; // [SpanVectors]

// The widest vector drawer this processor runs. Only an x86 processor is asked (the page's
// build names SSE4.1 to the compiler, which turns it into WebAssembly's 128-bit vectors).
static SpanVectors widestVectors()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init(); // needed when asked before the library's constructors have run
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl"))
        return vectorsAvx512;
    if (__builtin_cpu_supports("avx2")) return vectorsAvx2;
    if (__builtin_cpu_supports("sse4.1")) return vectorsSse41;
    return vectorsNone;
#elif defined(__wasm_simd128__) && defined(__SSE4_1__)
    return vectorsSse41;
#else
    return vectorsNone;
#endif
}

// The drawer VORTHANE_BOARD_VECTORS names, when the processor has it; a wider one than it has,
// or a name the board does not know, leaves the widest it has.
static SpanVectors chosenVectors()
{
    SpanVectors widest = widestVectors();
    const char* value = getenv(VBOARD_VECTORS_ENV);
    if (value == nullptr || value[0] == '\0') return widest;
    for (int v = vectorsNone; v <= vectorsAvx512; v++)
        if (strcmp(value, vectorNames[v]) == 0) return v < widest ? (SpanVectors)v : widest;
    return widest;
}

SpanVectors spanVectors() { return life.vectorsChosen ? life.vectors : widestVectors(); }
extern "C" const char* vboardVectorUnits(void) { return vectorNames[spanVectors()]; }

bool displayIsOpen() { return life.displayOpen; }
bool fastPathAllowed() { return life.fastPath != 0; }
bool wideSpansAllowed() { return life.fastPath == 1; }
bool mipMapDitherAllowed() { return life.mipMapDitherHint || life.mipMapDitherSetting; }

extern "C" int vboardDisplayOpen(void) { return life.displayOpen ? 1 : 0; }
extern "C" void vboardSetFastPath(int mode)
{
    syncFramesToHost(); // what was recorded is drawn under the setting it was recorded under
    life.fastPath = mode >= 0 && mode <= 2 ? mode : 1;
}

// The state grSstWinOpen leaves: back buffer, Gouraud colour, constant alpha 255, RGB writes on
// and alpha writes off, blend ONE/ZERO, no depth, 4x4 dither, cull off; TMU0 clamp/clamp,
// point/point, no mipmapping, texture combine ZERO (black until the application picks one).
static void setDefaultRenderState(int origin, int colorFormat)
{
    regs = BoardRegs{};
    regs.rgbWrite = true;
    regs.auxWrite = false;
    regs.ditherMode = GR_DITHER_4x4;
    regs.origin = origin;
    regs.colorFormat = colorFormat;
    regs.rgbSrcFactor = GR_BLEND_ONE;
    regs.rgbDstFactor = GR_BLEND_ZERO;
    regs.alphaSrcFactor = GR_BLEND_ONE;
    regs.alphaDstFactor = GR_BLEND_ZERO;
    regs.depthMode = GR_DEPTHBUFFER_DISABLE;
    regs.cullMode = GR_CULL_DISABLE;
    regs.colorCombine = GR_COLORCOMBINE_ITRGB;
    regs.constantColor = 0xFFFFFFFFu;
    TmuRegs& tmu = regs.tmu0;
    tmu.source = nullptr;
    tmu.sClamp = GR_TEXTURECLAMP_CLAMP;
    tmu.tClamp = GR_TEXTURECLAMP_CLAMP;
    tmu.minFilter = GR_TEXTUREFILTER_POINT_SAMPLED;
    tmu.magFilter = GR_TEXTUREFILTER_POINT_SAMPLED;
    tmu.lodDither = false;
    tmu.lodMin8 = 0;
    tmu.lodMax8 = 0;
    tmu.lodBias8 = 0;
    for (int l = 0; l < lodLevels; l++) tmu.heldLevel[l] = l;
    tmu.texCombine = GR_TEXTURECOMBINE_ZERO;
}

extern "C" void FX_CALL grGlideInit(void)
{
    syncFramesToHost(); // the workers are done with the buffers and textures about to be reset
    buildPipelineTables();
    buildTextureTables();
    life.initialised = true;
    life.selectedSst = 0;
    life.displayOpen = false;
    setDefaultRenderState(GR_ORIGIN_UPPER_LEFT, GR_COLORFORMAT_ARGB);
    resetTextureMemory();
    resetFrameBuffers();
    resetFrameHistory();
    resetBoardCounters();
}

// One Voodoo Graphics: 2 MB frame buffer, FBI revision 2, one TMU with 2 MB.
extern "C" FxBool FX_CALL grSstQueryHardware(GrHwConfiguration* hwconfig)
{
    if (boardHidden()) {
        if (hwconfig != nullptr) hwconfig->num_sst = 0;
        return FXFALSE;
    }
    if (hwconfig == nullptr) return FXTRUE;
    memset(hwconfig, 0, sizeof *hwconfig);
    hwconfig->num_sst = 1;
    hwconfig->SSTs[0].type = GR_SSTTYPE_VOODOO;
    GrVoodooConfig_t& voodoo = hwconfig->SSTs[0].sstBoard.VoodooConfig;
    voodoo.fbRam = 2;
    voodoo.fbiRev = 2;
    voodoo.nTexelfx = 1;
    voodoo.sliDetect = FXFALSE;
    voodoo.tmuConfig[0].tmuRev = 1;
    voodoo.tmuConfig[0].tmuRam = 2;
    return FXTRUE;
}

extern "C" void FX_CALL grSstSelect(int which_sst) { life.selectedSst = which_sst; }

// Only what this board can show: 640x480, two colour buffers, at most one aux buffer, on the
// one board (SST 0) after grGlideInit.
extern "C" FxBool FX_CALL grSstWinOpen(FxU32 hWnd, GrScreenResolution_t screen_resolution,
                                       GrScreenRefresh_t refresh_rate, GrColorFormat_t color_format,
                                       GrOriginLocation_t origin_location, int nColBuffers, int nAuxBuffers)
{
    if (!life.initialised || boardHidden() || life.selectedSst != 0) return FXFALSE;
    if (screen_resolution != GR_RESOLUTION_640x480) return FXFALSE;
    if (color_format < GR_COLORFORMAT_ARGB || color_format > GR_COLORFORMAT_BGRA) return FXFALSE;
    if (origin_location != GR_ORIGIN_UPPER_LEFT && origin_location != GR_ORIGIN_LOWER_LEFT) return FXFALSE;
    if (nColBuffers != 2 || nAuxBuffers < 0 || nAuxBuffers > 1) return FXFALSE;
    syncFramesToHost(); // frames swapped before are drawn before their textures go
    setDefaultRenderState(origin_location, color_format);
    resetTextureMemory(); // grSstWinOpen starts with empty texture memory (guTexMemReset)
    resetFrameBuffers();
    resetFrameHistory();
    life.mipMapDitherHint = false; // grSstWinOpen clears the hint, as grHints(GR_HINT_ALLOW_MIPMAP_DITHER, 0)
    life.mipMapDitherSetting = settingOn(VBOARD_MIPMAP_DITHER_ENV);
    life.vectors = chosenVectors();
    life.vectorsChosen = true;
    life.displayOpen = true;
    startRetraceClock();
    return FXTRUE;
}

// Closes the display and forgets every texture, after the frames already swapped have been
// drawn and presented; harmless when repeated or before any init.
extern "C" void FX_CALL grGlideShutdown(void)
{
    syncFramesToHost();
    life.displayOpen = false;
    life.initialised = false;
    resetTextureMemory();
    regs.tmu0.source = nullptr;
}

extern "C" void FX_CALL grColorMask(FxBool rgb, FxBool alpha)
{
    regs.rgbWrite = rgb != FXFALSE;
    regs.auxWrite = alpha != FXFALSE;
}

static bool isBlendFactor(GrAlphaBlendFnc_t f) { return f >= GR_BLEND_ZERO && f <= GR_BLEND_ALPHA_SATURATE; }

// The alpha channel knows only ONE and ZERO: any other source factor becomes ONE and any other
// destination factor ZERO, as Glide sends them.
extern "C" void FX_CALL grAlphaBlendFunction(GrAlphaBlendFnc_t rgb_sf, GrAlphaBlendFnc_t rgb_df,
                                             GrAlphaBlendFnc_t alpha_sf, GrAlphaBlendFnc_t alpha_df)
{
    if (!isBlendFactor(rgb_sf) || !isBlendFactor(rgb_df)) return;
    regs.rgbSrcFactor = rgb_sf;
    regs.rgbDstFactor = rgb_df;
    regs.alphaSrcFactor = alpha_sf == GR_BLEND_ZERO ? GR_BLEND_ZERO : GR_BLEND_ONE;
    regs.alphaDstFactor = alpha_df == GR_BLEND_ONE ? GR_BLEND_ONE : GR_BLEND_ZERO;
}

// This board has no depth buffer: the mode is kept but no depth test is ever made.
extern "C" void FX_CALL grDepthBufferMode(GrDepthBufferMode_t mode) { regs.depthMode = mode; }

extern "C" void FX_CALL grCullMode(GrCullMode_t mode)
{
    if (mode >= GR_CULL_DISABLE && mode <= GR_CULL_POSITIVE) regs.cullMode = mode;
}

// TMU0 only: the board has one texture unit. Functions outside the supported set leave the
// combine as it was.
extern "C" void FX_CALL grTexCombineFunction(GrChipID_t tmu, GrTextureCombineFnc_t fnc)
{
    if (tmu != GR_TMU0) return;
    switch (fnc) {
    case GR_TEXTURECOMBINE_ZERO:
    case GR_TEXTURECOMBINE_DECAL:
    case GR_TEXTURECOMBINE_OTHER:
    case GR_TEXTURECOMBINE_ADD:
    case GR_TEXTURECOMBINE_MULTIPLY:
    case GR_TEXTURECOMBINE_SUBTRACT:
    case GR_TEXTURECOMBINE_ONE:
        regs.tmu0.texCombine = fnc;
        break;
    default:
        break;
    }
}

// The colour combines a single-TMU board without fog needs: 0 .. 6 and ONE.
extern "C" void FX_CALL guColorCombineFunction(GrColorCombineFnc_t fnc)
{
    if ((fnc >= GR_COLORCOMBINE_ZERO && fnc <= 6) || fnc == GR_COLORCOMBINE_ONE) regs.colorCombine = fnc;
}

// The one hint this board acts on: whether GR_MIPMAP_NEAREST_DITHER may dither. It takes effect
// at the next guTexSource, where the texture mode is loaded; other hints change nothing here.
extern "C" void FX_CALL grHints(GrHint_t hintType, FxU32 hintMask)
{
    if (hintType == GR_HINT_ALLOW_MIPMAP_DITHER) life.mipMapDitherHint = hintMask != 0;
}
