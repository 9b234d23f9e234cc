// TMU0's 2 MB of texture memory: allocation and accounting, download (decoded once to
// ARGB8888 so sampling needs no format switch) and the choice of the current texture.
#include <string.h>

#include "board_state.h"
#include "texel_formats.h"

// Handles count up from 0; memory is taken from the bottom up and only given back all at once.
struct TextureMemory {
    MipMap mipMaps[maxMipMaps];
    int mipMapCount;
    uint32_t bytesUsed;
};

static TextureMemory textureMemory;

// The decoded copies, addressed like texture memory: an allocation of N bytes never holds more
// than N texels (every level takes at least one byte a texel), so the quads of the allocation
// at byte address A live in decodedQuads[A .. A + N) and allocations never overlap here either.
static TexelQuad decodedQuads[textureMemoryBytes];

const TexelQuad* texturePool() { return decodedQuads; }

void resetTextureMemory()
{
    textureMemory.mipMapCount = 0;
    textureMemory.bytesUsed = 0;
    for (MipMap& m : textureMemory.mipMaps) m.allocated = false;
    regs.tmu0.source = nullptr;
}

static bool levelHeld(uint8_t oddEvenMask, GrLOD_t lod)
{
    bool odd = (lod & 1) != 0;
    return (oddEvenMask & (odd ? GR_MIPMAPLEVELMASK_ODD : GR_MIPMAPLEVELMASK_EVEN)) != 0;
}

// The board's accounting: over the levels held, max(texels, 4) times bytes a texel, the sum
// rounded up to a multiple of 8.
static uint32_t textureBytesRequired(const MipMap& m)
{
    uint32_t total = 0;
    for (GrLOD_t lod = m.largeLod; lod <= m.smallLod; lod++) {
        if (!levelHeld(m.oddEvenMask, lod)) continue;
        int w = 0, h = 0;
        mipLevelSize(lod, m.aspect, &w, &h);
        uint32_t texels = (uint32_t)(w * h);
        total += (texels < 4 ? 4 : texels) * (uint32_t)texelBytes(m.format);
    }
    return (total + 7) & ~7u;
}

static int log2OfPowerOfTwo(int v)
{
    int shift = 0;
    while ((1 << shift) < v) shift++;
    return shift;
}

// Points every held level at its place in the decoded copy, largest first.
static void layOutLevels(MipMap& m)
{
    uint32_t cursor = m.memStart;
    for (int lod = 0; lod < lodLevels; lod++) m.levels[lod] = TextureLevel{nullptr, 0, 0, 0};
    for (GrLOD_t lod = m.largeLod; lod <= m.smallLod; lod++) {
        if (!levelHeld(m.oddEvenMask, lod)) continue;
        int w = 0, h = 0;
        mipLevelSize(lod, m.aspect, &w, &h);
        TextureLevel& level = m.levels[lod];
        level.quads = &decodedQuads[cursor];
        level.widthShift = log2OfPowerOfTwo(w);
        level.widthMask = w - 1;
        level.heightMask = h - 1;
        memset(&decodedQuads[cursor], 0, (size_t)w * (size_t)h * sizeof(TexelQuad));
        cursor += (uint32_t)(w * h);
    }
}

// Glide turns a float bias into int((bias + 0.125) / 0.25) quarter levels and keeps 6 bits
// of it, two's complement: -8 .. +7.75 levels.
static int lodBiasToQuarters(float bias)
{
    if (!(bias > -8.0f)) bias = -8.0f; // also catches NaN
    if (bias > 7.75f) bias = 7.75f;
    int quarters = (int)((bias + 0.125f) / 0.25f);
    return quarters < -32 ? -32 : quarters;
}

// width and height are what the application believes the largest level is; the board takes the
// level sizes from the LOD range and the aspect ratio alone, as Glide does.
extern "C" GrMipMapId_t FX_CALL guTexAllocateMemory(GrChipID_t tmu, FxU8 odd_even_mask, int width, int height,
                                                    GrTextureFormat_t fmt, GrMipMapMode_t mm_mode,
                                                    GrLOD_t smallest_lod, GrLOD_t largest_lod, GrAspectRatio_t aspect,
                                                    GrTextureClampMode_t s_clamp, GrTextureClampMode_t t_clamp,
                                                    GrTextureFilterMode_t minfilter, GrTextureFilterMode_t magfilter,
                                                    float lod_bias, FxBool trilinear)
{
    if (!displayIsOpen() || tmu != GR_TMU0) return GR_NULL_MIPMAP_HANDLE;
    if (odd_even_mask < GR_MIPMAPLEVELMASK_EVEN || odd_even_mask > GR_MIPMAPLEVELMASK_BOTH) return GR_NULL_MIPMAP_HANDLE;
    if (texelBytes(fmt) == 0) return GR_NULL_MIPMAP_HANDLE;
    if (largest_lod < GR_LOD_256 || smallest_lod > GR_LOD_1 || largest_lod > smallest_lod) return GR_NULL_MIPMAP_HANDLE;
    if (aspect < GR_ASPECT_8x1 || aspect > GR_ASPECT_1x8) return GR_NULL_MIPMAP_HANDLE;
    if (mm_mode < GR_MIPMAP_DISABLE || mm_mode > GR_MIPMAP_NEAREST_DITHER) return GR_NULL_MIPMAP_HANDLE;
    if ((s_clamp != GR_TEXTURECLAMP_WRAP && s_clamp != GR_TEXTURECLAMP_CLAMP) ||
        (t_clamp != GR_TEXTURECLAMP_WRAP && t_clamp != GR_TEXTURECLAMP_CLAMP))
        return GR_NULL_MIPMAP_HANDLE;
    if ((minfilter != GR_TEXTUREFILTER_POINT_SAMPLED && minfilter != GR_TEXTUREFILTER_BILINEAR) ||
        (magfilter != GR_TEXTUREFILTER_POINT_SAMPLED && magfilter != GR_TEXTUREFILTER_BILINEAR))
        return GR_NULL_MIPMAP_HANDLE;
    if (textureMemory.mipMapCount >= maxMipMaps) return GR_NULL_MIPMAP_HANDLE;

    MipMap candidate = MipMap{};
    candidate.oddEvenMask = odd_even_mask;
    candidate.format = fmt;
    candidate.mipmapMode = mm_mode;
    candidate.smallLod = smallest_lod;
    candidate.largeLod = largest_lod;
    candidate.aspect = aspect;
    uint32_t bytes = textureBytesRequired(candidate);
    // Both sides of the comparison stay below 4 MB: no overflow.
    if (bytes == 0 || textureMemory.bytesUsed + bytes > textureMemoryBytes) return GR_NULL_MIPMAP_HANDLE;

    GrMipMapId_t id = (GrMipMapId_t)textureMemory.mipMapCount++;
    MipMap& m = textureMemory.mipMaps[id];
    m = candidate;
    m.allocated = true;
    m.downloaded = false;
    m.sClamp = s_clamp;
    m.tClamp = t_clamp;
    m.minFilter = minfilter;
    m.magFilter = magfilter;
    m.lodBiasQuarters = lodBiasToQuarters(lod_bias);
    m.memStart = textureMemory.bytesUsed;
    m.memBytes = bytes;
    textureMemory.bytesUsed += bytes;
    layOutLevels(m);
    return id;
}

static MipMap* mipMapOf(GrMipMapId_t mmid)
{
    if (mmid >= (GrMipMapId_t)textureMemory.mipMapCount) return nullptr; // the null handle included
    MipMap* m = &textureMemory.mipMaps[mmid];
    return m->allocated ? m : nullptr;
}

// Each texel with its wrapped right, lower and lower-right neighbours.
static void fillQuads(TexelQuad* quads, const uint32_t* texels, int w, int h)
{
    for (int t = 0; t < h; t++)
        for (int s = 0; s < w; s++) {
            int s1 = (s + 1) & (w - 1), t1 = (t + 1) & (h - 1);
            quads[t * w + s] = quadOf({texels[t * w + s], texels[t * w + s1], texels[t1 * w + s], texels[t1 * w + s1]});
        }
}

static bool usesNccTable(GrTextureFormat_t f) { return f == GR_TEXFMT_YIQ_422 || f == GR_TEXFMT_AYIQ_8422; }
static bool usesPalette(GrTextureFormat_t f) { return f == GR_TEXFMT_P_8 || f == GR_TEXFMT_AP_88; }

// `src` is the host layout: every level from largeLod to smallLod, largest first, rows packed.
// Only the levels this TMU holds are taken. For YIQ/AYIQ `table` is a GuNccTable (112 bytes are
// read); for P8/AP88 it is the address of a GuTexTable holding the palette (1024 bytes are read).
extern "C" void FX_CALL guTexDownloadMipMap(GrMipMapId_t mmid, const void* src, const GuNccTable* table)
{
    MipMap* m = mipMapOf(mmid);
    if (m == nullptr || src == nullptr) return;
    syncFramesToHost(); // triangles recorded before the download sample the texels as they were
    memset(&m->table, 0, sizeof m->table);
    if (table != nullptr && usesNccTable(m->format)) memcpy(&m->table.nccTable, table, sizeof(GuNccTable));
    if (table != nullptr && usesPalette(m->format)) memcpy(&m->table.palette, table, sizeof(GuTexPalette));
    const uint8_t* bytes = (const uint8_t*)src;
    int bytesPerTexel = texelBytes(m->format);
    for (GrLOD_t lod = m->largeLod; lod <= m->smallLod; lod++) {
        int w = 0, h = 0;
        mipLevelSize(lod, m->aspect, &w, &h);
        size_t texels = (size_t)w * (size_t)h;
        if (m->levels[lod].quads != nullptr) {
            static uint32_t decoded[256 * 256]; // one level at a time
            decodeTexels(m->format, bytes, texels, &m->table, decoded);
            fillQuads(const_cast<TexelQuad*>(m->levels[lod].quads), decoded, w, h);
        }
        bytes += texels * (size_t)bytesPerTexel;
    }
    m->downloaded = true;
}

// Loads TMU0's textureMode and tLOD from the allocation; an unknown handle leaves no texture
// (the unit then draws the checkerboard).
extern "C" void FX_CALL guTexSource(GrMipMapId_t mmid)
{
    TmuRegs& tmu = regs.tmu0;
    const MipMap* m = mipMapOf(mmid);
    tmu.source = m;
    if (m == nullptr) return;
    tmu.sClamp = m->sClamp;
    tmu.tClamp = m->tClamp;
    tmu.minFilter = m->minFilter;
    tmu.magFilter = m->magFilter;
    // The LOD dither bit is kept only where dithering between levels is allowed (grHints, or the
    // board's VORTHANE_MIPMAP_DITHER); otherwise GR_MIPMAP_NEAREST_DITHER draws as NEAREST.
    tmu.lodDither = m->mipmapMode == GR_MIPMAP_NEAREST_DITHER && mipMapDitherAllowed();
    tmu.lodMin8 = m->largeLod << 8;
    tmu.lodMax8 = (m->mipmapMode == GR_MIPMAP_DISABLE ? m->largeLod : m->smallLod) << 8;
    tmu.lodBias8 = m->lodBiasQuarters * 64;
    // A level not held (odd/even split) is replaced by the next smaller one that is, or at the
    // small end by the next larger one.
    for (int want = 0; want < lodLevels; want++) {
        int held = -1;
        for (int l = want; l <= m->smallLod && held < 0; l++)
            if (l >= m->largeLod && m->levels[l].quads != nullptr) held = l;
        for (int l = want; l >= m->largeLod && held < 0; l--)
            if (l <= m->smallLod && m->levels[l].quads != nullptr) held = l;
        tmu.heldLevel[want] = held < 0 ? m->largeLod : held;
    }
}
