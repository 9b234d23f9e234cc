// Records shared by the board's pipeline stages: the register file, texture memory descriptors
// and the narrow record that triangle setup hands to the rasterizer and the span drawers.
#pragma once

#include <stdint.h>

#include "glide2x.h"

constexpr int screenWidth = 640;
constexpr int screenHeight = 480;
constexpr uint32_t textureMemoryBytes = 2u << 20; // one TMU with tmuRam 2 (MB)
constexpr int maxMipMaps = 1024;                   // handles a board hands out (MAX_MIPMAPS_PER_SST)
constexpr int lodLevels = 9;                       // GR_LOD_256 .. GR_LOD_1

// One level of a texture as the sampler sees it: the ARGB8888 copy made at download time, kept
// as quads. Quad (s, t) holds texel (s, t) and, wrapped, its neighbours (s+1, t), (s, t+1) and
// (s+1, t+1): the four taps of a repeating bilinear fetch in one 16-byte load. They are kept
// channel by channel, each channel's four taps side by side, so that the taps a filter weighs
// together sit in neighbouring bytes.
enum QuadTap { tapTexel, tapRight, tapBelow, tapBelowRight };

struct TexelQuad {
    uint8_t blue[4], green[4], red[4], alpha[4]; // [QuadTap]
};

inline TexelQuad quadOf(const uint32_t (&argb)[4])
{
    TexelQuad q;
    for (int tap = 0; tap < 4; tap++) {
        q.blue[tap] = (uint8_t)argb[tap];
        q.green[tap] = (uint8_t)(argb[tap] >> 8);
        q.red[tap] = (uint8_t)(argb[tap] >> 16);
        q.alpha[tap] = (uint8_t)(argb[tap] >> 24);
    }
    return q;
}

inline uint32_t quadTexel(const TexelQuad& q, QuadTap tap)
{
    return (uint32_t)q.blue[tap] | (uint32_t)q.green[tap] << 8 | (uint32_t)q.red[tap] << 16 | (uint32_t)q.alpha[tap] << 24;
}

struct TextureLevel {
    const TexelQuad* quads; // rows packed, t = 0 first; null while the TMU does not hold the level
    int widthShift;         // log2 of the width in texels
    int widthMask;          // width - 1 (sizes are powers of two)
    int heightMask;         // height - 1
};

// One guTexAllocateMemory allocation: what the TMU's textureMode and tLOD registers get from
// guTexSource, and where its texels live.
struct MipMap {
    bool allocated;
    bool downloaded;
    uint8_t oddEvenMask; // GR_MIPMAPLEVELMASK_*: which levels this TMU holds
    GrTextureFormat_t format;
    GrMipMapMode_t mipmapMode;
    GrLOD_t smallLod, largeLod;
    GrAspectRatio_t aspect;
    GrTextureClampMode_t sClamp, tClamp;
    GrTextureFilterMode_t minFilter, magFilter;
    int lodBiasQuarters;       // tLOD bias: 6-bit signed, quarter levels (-32 .. 31)
    uint32_t memStart;         // byte address in texture memory
    uint32_t memBytes;         // bytes taken, accounted as the board accounts them
    GuTexTable table;          // NCC table (YIQ, AYIQ) or palette (P8, AP88)
    TextureLevel levels[lodLevels]; // indexed by GR_LOD value
};

// TMU0 as guTexSource and grTexCombineFunction leave it.
struct TmuRegs {
    const MipMap* source;      // null: no valid texture, the unit outputs the checkerboard
    int sClamp, tClamp;        // GR_TEXTURECLAMP_*
    int minFilter, magFilter;  // GR_TEXTUREFILTER_*
    bool lodDither;            // textureMode LOD dither
    int lodMin8, lodMax8;      // 8.8 levels: the clamp range (largest present .. smallest present)
    int lodBias8;              // 8.8 levels
    int heldLevel[lodLevels];  // level sampled when a level is wanted (odd/even split)
    int texCombine;            // GR_TEXTURECOMBINE_*
};

// The Pixelfx registers the module's calls reach, decoded to their fields.
struct BoardRegs {
    bool rgbWrite;             // fbzMode RGB write mask
    bool auxWrite;             // fbzMode aux (alpha plane) write mask
    int ditherMode;            // GR_DITHER_*
    int origin;                // GR_ORIGIN_*: lower left flips rows on the write
    int colorFormat;           // GR_COLORFORMAT_* of GrColor_t arguments
    int rgbSrcFactor, rgbDstFactor, alphaSrcFactor, alphaDstFactor; // alphaMode, GR_BLEND_*
    int depthMode;             // GR_DEPTHBUFFER_*
    int cullMode;              // GR_CULL_*
    int colorCombine;          // GR_COLORCOMBINE_* as guColorCombineFunction names it
    uint32_t constantColor;    // ARGB; its alpha is the alpha combine's output
    TmuRegs tmu0;
};


// What triangle setup hands on: snapped vertices and the parameter planes, evaluated at the
// centre of vertex A's pixel (A = first vertex passed) and stepped per pixel in x and y.
struct TriangleSetup {
    int32_t x16[3], y16[3];                // 12.4 screen x/y, sorted so that y16[0] <= y16[1] <= y16[2]
    int refX, refY;                        // pixel holding vertex A
    int64_t sow, dSowDx, dSowDy;           // 46.18 s/w in level-0 texels
    int64_t tow, dTowDx, dTowDy;           // 46.18 t/w
    int64_t oow, dOowDx, dOowDy;           // 34.30 1/w
    int64_t rgba[4], dRgbaDx[4], dRgbaDy[4]; // 52.12 iterated r, g, b, a
    int lodBase8;                          // 8.8 levels from the s/t gradients
    bool flatW;                            // oow is exactly 1 over the whole triangle
    uint32_t serial;                       // changes with every triangle its target sets up
};


// 565 values of an 8-bit channel after the dither of one matrix cell: red and blue in their
// places (bits 15:11, 4:0), green in bits 10:5. Index 0..15 = dither value, 16 = no dither.
struct DitherLut {
    uint16_t r[256], g[256], b[256];
};
constexpr int noDitherIndex = 16;

// What the board has drawn since grGlideInit; the span drawers count as they go.
struct BoardCounters {
    uint64_t pixelsWritten; // pixels of triangles written
    uint64_t fastPixels;    // of those, by the specialised drawer
};

struct FastSpanCache; // fast_span.cpp: the specialised drawer's view of the triangle being drawn
struct FrameSpans;    // overdraw.cpp: a recorded frame's pixels drawn so far, and a triangle's uncovered pieces

// One thread's drawing: the state it draws under, the buffers it draws into and what it has
// counted. The host thread draws into the board's own buffers through one of these; in
// frame-parallel mode each worker draws whole recorded frames through its own.
struct DrawTarget {
    const BoardRegs* regs;  // the render state of the command being drawn
    uint16_t* colour;       // the back buffer: 640x480 RGB565, the monitor's top row first
    uint16_t* aux;          // the alpha planes, laid out alike
    BoardCounters counters; // pixels drawn, not yet added to the board's totals
    FastSpanCache* fast;    // owned by the target
    uint32_t serial;        // triangles this target has set up
    FrameSpans* spans;      // owned by the target, made when it first draws a recorded frame
};

// One command of a recorded frame, under the state states[state] of its frame: a clear or a
// triangle whose vertices are copied (the application may reuse its own at once).
struct FrameCommand {
    bool isClear;
    uint32_t state;
    uint32_t argb;   // a clear's colour, as ARGB
    GrAlpha_t alpha; // a clear's alpha
    GrVertex v[3];   // a triangle's vertices in the order passed
};

// Pixels x0 <= x < x1 of Glide row y.
struct RowSpan {
    uint16_t y, x0, x1;
};

// Span drawers: pixels x0 <= x < x1 of row y (y in Glide's coordinates, before the origin flip).
typedef void (*SpanDrawer)(DrawTarget& target, const TriangleSetup& tri, int y, int x0, int x1);

// Everything below stays inside libglide2x: only the Glide and vboard entry points are
// exported, and calls between the stages go direct rather than through the symbol table.
#pragma GCC visibility push(hidden)

// The render state as the host thread's calls leave it: the mode setters and guTexSource write
// it; drawing reads the copy its DrawTarget points at (this one when the host thread draws).
extern BoardRegs regs;

// The vector units the specialised span drawer draws with, narrowest first.
enum SpanVectors { vectorsNone, vectorsSse41, vectorsAvx2, vectorsAvx512 };

// board_state.cpp
bool displayIsOpen();
SpanVectors spanVectors(); // the widest the processor has, or narrower as VORTHANE_BOARD_VECTORS asks
bool fastPathAllowed();
bool wideSpansAllowed();
bool mipMapDitherAllowed(); // grHints(GR_HINT_ALLOW_MIPMAP_DITHER) or VORTHANE_MIPMAP_DITHER

// frame_buffer.cpp
// The monitor row of Glide row y, 0 = top.
inline int physicalRow(const BoardRegs& st, int y) { return st.origin == GR_ORIGIN_LOWER_LEFT ? screenHeight - 1 - y : y; }
bool alphaPlanesWritten(const BoardRegs& st); // aux writes on and no depth buffer
DrawTarget& hostTarget();                    // the host thread drawing into the board's buffers
void clearTarget(DrawTarget& target, uint32_t argb, GrAlpha_t alpha);
void clearPiece(DrawTarget& target, uint32_t argb, GrAlpha_t alpha, int row, int x0, int x1); // of monitor row `row`
void flushCounters(DrawTarget& target);      // adds the target's counts to the board's totals
void presentHostFrame();                     // the swap of a frame the host thread drew
void finishFrame(const uint16_t* pixels, uint32_t frameNumber);  // the host's finisher, if set
void presentFrame(const uint16_t* pixels, uint32_t frameNumber); // the host's presenter, if set
const uint16_t* boardFrontBuffer();
uint16_t* boardBuffer(int which);            // 0 front, 1 back, 2 alpha planes
void flipBoardBuffers();                     // the back buffer becomes the front buffer
void resetFrameBuffers();
void resetBoardCounters();

void startRetraceClock();
void waitForSwapInterval(int interval);      // retrace pacing, in real time only
uint32_t countSwap();                        // the swap's number, 1 for the first since grGlideInit

// frame_fifo.cpp: the board's command FIFO. A frame that begins with a full clear is recorded
// and drawn whole: at the swap on the host thread, or by a worker in frame-parallel mode. Every
// function is called on the host thread.
bool framesParallel();                 // workers are set: recorded frames are drawn by them
bool recordClear(uint32_t argb, GrAlpha_t alpha); // false: draw it on the host thread now instead
bool recordTriangle(const GrVertex* a, const GrVertex* b, const GrVertex* c);
void swapFrame();                      // grBufferSwap's work once paced
void waitForFrames();                  // every frame swapped so far has been presented
void syncFramesToHost();               // and the board's buffers hold what they would serially
const uint16_t* frontPixels();         // the front buffer once waitForFrames has returned
void resetFrameHistory();              // the board's buffers were cleared (grSstWinOpen)
void drawUnseenFrames();               // frames swapped while discarding are drawn where they would be

// overdraw.cpp: a recorded frame drawn into the target, each pixel by the last command that
// covers it only, when every command writes what it covers whatever was there before.
void drawFrameCommands(DrawTarget& target, const FrameCommand* commands, size_t count, const BoardRegs* states);
void freeFrameSpans(FrameSpans* spans);

// rasterizer.cpp
void rasterizeTriangle(DrawTarget& target, const TriangleSetup& tri, SpanDrawer drawSpan);

// triangle_setup.cpp
bool triangleDraws(const BoardRegs& st, const GrVertex* a, const GrVertex* b, const GrVertex* c);
void drawTriangle(DrawTarget& target, const GrVertex* a, const GrVertex* b, const GrVertex* c);
// The set-up triangle and its span drawer under the target's state; false: it draws nothing.
bool setUpForTarget(DrawTarget& target, const GrVertex* a, const GrVertex* b, const GrVertex* c, TriangleSetup& setup,
                    SpanDrawer* draw);

// texture_memory.cpp
void resetTextureMemory();
const TexelQuad* texturePool(); // where every level's decoded texels live

// texture_unit.cpp
void buildTextureTables();
int pixelLod8(const TmuRegs& tmu, const TriangleSetup& tri, int64_t oow, int physRow, int x);
uint32_t sampleTexture(const TmuRegs& tmu, int64_t s8, int64_t t8, int lod8);
uint32_t checkerTexel(int64_t s8, int64_t t8);

// pixel_pipeline.cpp
void buildPipelineTables();
int ditherValue(int physRow, int x);      // the 4x4 matrix, as the LOD dither uses it
int writeDitherIndex(int ditherMode, int physRow, int x); // the DitherLut for a write under the mode
const DitherLut* ditherLut(int index);
uint32_t colorToArgb(int colorFormat, GrColor_t color);
bool blendIsReplace(const BoardRegs& st); // the blend leaves the source colour as it is
void drawSpanGeneric(DrawTarget& target, const TriangleSetup& tri, int y, int x0, int x1);

// fast_span.cpp
FastSpanCache* newFastSpanCache();
void freeFastSpanCache(FastSpanCache* cache);
bool fastSpanApplies(const BoardRegs& st, const TriangleSetup& tri);
void drawSpanFast(DrawTarget& target, const TriangleSetup& tri, int y, int x0, int x1);
// Several spans of one triangle, their work overlapped as one long span's is.
void drawSpansFast(DrawTarget& target, const TriangleSetup& tri, const RowSpan* spans, size_t count);

#pragma GCC visibility pop
