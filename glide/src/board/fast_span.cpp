// The span drawer specialised for the module's state: decal texture, bilinear in both filters,
// wrap in s and t, w = 1 over the triangle, an opaque blend and a dithered write; eight pixels
// at a time with AVX2 where the processor has it, else one at a time. It gives the same pixels
// as drawSpanGeneric (the tests compare all three); what it saves is the per-pixel divide and
// level of detail, the state switches and the channel-by-channel arithmetic.
#include <string.h>

#include "board_state.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define BOARD_EIGHT_WIDE 1
#endif

bool fastSpanApplies(const TriangleSetup& tri)
{
    const TmuRegs& tmu = regs.tmu0;
    if (!tri.flatW || tmu.source == nullptr) return false;
    if (regs.colorCombine != GR_COLORCOMBINE_DECAL_TEXTURE || tmu.texCombine != GR_TEXTURECOMBINE_DECAL) return false;
    if (tmu.minFilter != GR_TEXTUREFILTER_BILINEAR || tmu.magFilter != GR_TEXTUREFILTER_BILINEAR) return false;
    if (tmu.sClamp != GR_TEXTURECLAMP_WRAP || tmu.tClamp != GR_TEXTURECLAMP_WRAP) return false;
    if (!regs.rgbWrite || !blendIsReplace()) return false;
    // With the alpha planes written, the source alpha (255) must land there as it is.
    if (regs.auxWrite && regs.depthMode == GR_DEPTHBUFFER_DISABLE && regs.alphaSrcFactor != GR_BLEND_ONE) return false;
    return true;
}

#ifdef BOARD_EIGHT_WIDE
static bool cpuHasAvx2()
{
    static const bool has = [] {
        __builtin_cpu_init(); // safe to repeat; needed if we are asked before the library's constructors
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}
#endif

// What the pixels of one dither cell sample: with w = 1 the level of detail changes only with
// the 4x4 dither, so a triangle has at most sixteen (row & 3, x & 3) cases, worked out once.
struct PhaseLevel {
    const TexelQuad* quads;
    uint32_t lod;        // right shift from level-0 s, t to this level
    uint32_t widthShift;
    uint32_t widthMask, heightMask;
    const DitherLut* dither;
};

// One row phase's values for the eight-wide drawer, each field 12 entries long: the four cells
// of x & 3, three times over, so that the lanes of a span starting at x0 are the eight entries
// from x0 & 3 on.
struct RowLanes {
    int32_t lod[12];
    int32_t widthShift[12];
    int32_t widthMask[12];
    int32_t heightMask[12];
    int32_t base[12];   // index of the level in the texture pool
    int32_t dither[12]; // 4x4 dither value
};

// The fast drawer's view of the triangle being drawn, made at its first span.
struct FastTriangle {
    uint32_t serial;        // TriangleSetup::serial it was made for
    bool flipRows;          // lower-left origin: monitor row = 479 - y
    bool eightWide;         // the AVX2 drawer applies
    uint16_t* colourTop;    // row 0 of the back buffer
    uint16_t* auxTop;       // row 0 of the alpha planes, null when they are not written
    PhaseLevel cell[4][4];  // [row & 3][x & 3]
    bool rowsValid;         // rows[] were filled from cell[] as it stands
    RowLanes rows[4];       // [row & 3]
    // i ds/w and i dt/w for lanes i = 0..7, split as the drawer carries s and t: the 32 bits
    // above bit 10 and the 10 bits below.
    uint32_t sOffsetHigh[8], sOffsetLow[8], tOffsetHigh[8], tOffsetLow[8];
};

static FastTriangle fastTriangle = {0xFFFFFFFFu, false, false, nullptr, nullptr, {}, false, {}, {}, {}, {}, {}};

static void fillRowLanes()
{
    const TexelQuad* pool = texturePool();
    for (int r = 0; r < 4; r++) {
        RowLanes& lanes = fastTriangle.rows[r];
        for (int i = 0; i < 12; i++) {
            const PhaseLevel& L = fastTriangle.cell[r][i & 3];
            lanes.lod[i] = (int32_t)L.lod;
            lanes.widthShift[i] = (int32_t)L.widthShift;
            lanes.widthMask[i] = (int32_t)L.widthMask;
            lanes.heightMask[i] = (int32_t)L.heightMask;
            lanes.base[i] = (int32_t)(L.quads - pool); // below 2^21
            lanes.dither[i] = ditherValue(r, i);
        }
    }
}

static void fillLaneOffsets(const TriangleSetup& tri)
{
    for (int i = 0; i < 8; i++) {
        uint64_t s = (uint64_t)i * (uint64_t)tri.dSowDx, t = (uint64_t)i * (uint64_t)tri.dTowDx;
        fastTriangle.sOffsetHigh[i] = (uint32_t)(s >> 10);
        fastTriangle.sOffsetLow[i] = (uint32_t)(s & 1023);
        fastTriangle.tOffsetHigh[i] = (uint32_t)(t >> 10);
        fastTriangle.tOffsetLow[i] = (uint32_t)(t & 1023);
    }
}

static void prepareTriangle(const TriangleSetup& tri)
{
    const TmuRegs& tmu = regs.tmu0;
    fastTriangle.serial = tri.serial;
    fastTriangle.flipRows = regs.origin == GR_ORIGIN_LOWER_LEFT;
    fastTriangle.colourTop = renderBufferRow(0);
    bool alphaPlanes = regs.auxWrite && regs.depthMode == GR_DEPTHBUFFER_DISABLE;
    fastTriangle.auxTop = alphaPlanes ? auxBufferRow(0) : nullptr;
#ifdef BOARD_EIGHT_WIDE
    fastTriangle.eightWide = regs.ditherMode == GR_DITHER_4x4 && wideSpansAllowed() && cpuHasAvx2();
#else
    fastTriangle.eightWide = false;
#endif
    PhaseLevel cell[4][4];
    for (int r = 0; r < 4; r++)
        for (int p = 0; p < 4; p++) {
            int lod8 = pixelLod8(tri, tri.oow, r, p);
            int lod = tmu.heldLevel[lod8 >> 8];
            const TextureLevel& level = tmu.source->levels[lod];
            cell[r][p] = PhaseLevel{level.quads, (uint32_t)lod, (uint32_t)level.widthShift, (uint32_t)level.widthMask,
                                    (uint32_t)level.heightMask, ditherLut(writeDitherIndex(r, p))};
        }
    // Neighbouring triangles mostly sample the same levels: the rows are rebuilt only when a
    // cell changed. PhaseLevel has no padding, so the bytes compare its fields.
    static_assert(sizeof(PhaseLevel) == 2 * sizeof(void*) + 4 * sizeof(uint32_t), "PhaseLevel without padding");
    bool sameCells = memcmp(cell, fastTriangle.cell, sizeof cell) == 0;
    memcpy(fastTriangle.cell, cell, sizeof cell);
    if (!fastTriangle.eightWide) {
        fastTriangle.rowsValid = false;
        return;
    }
    if (!fastTriangle.rowsValid || !sameCells) fillRowLanes();
    fastTriangle.rowsValid = true;
    fillLaneOffsets(tri);
}

#ifdef BOARD_EIGHT_WIDE

// The taps of eight lanes: one quad load each, at byte offsets into the pool, then a 4x4
// transpose in each 128-bit half (lanes 0..3 low, 4..7 high) into one vector a tap.
__attribute__((target("avx2"))) static inline void fetchQuads(const TexelQuad* pool, __m256i byteOffset, __m256i* c00,
                                                              __m256i* c01, __m256i* c10, __m256i* c11)
{
    alignas(32) uint32_t at[8];
    _mm256_store_si256((__m256i*)at, byteOffset);
    const char* bytes = (const char*)pool;
    __m256i q0 = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128((const __m128i*)(bytes + at[0]))),
                                         _mm_loadu_si128((const __m128i*)(bytes + at[4])), 1);
    __m256i q1 = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128((const __m128i*)(bytes + at[1]))),
                                         _mm_loadu_si128((const __m128i*)(bytes + at[5])), 1);
    __m256i q2 = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128((const __m128i*)(bytes + at[2]))),
                                         _mm_loadu_si128((const __m128i*)(bytes + at[6])), 1);
    __m256i q3 = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128((const __m128i*)(bytes + at[3]))),
                                         _mm_loadu_si128((const __m128i*)(bytes + at[7])), 1);
    __m256i t0 = _mm256_unpacklo_epi32(q0, q1), t1 = _mm256_unpackhi_epi32(q0, q1);
    __m256i t2 = _mm256_unpacklo_epi32(q2, q3), t3 = _mm256_unpackhi_epi32(q2, q3);
    *c00 = _mm256_unpacklo_epi64(t0, t2);
    *c01 = _mm256_unpackhi_epi64(t0, t2);
    *c10 = _mm256_unpacklo_epi64(t1, t3);
    *c11 = _mm256_unpackhi_epi64(t1, t3);
}

// Eight pixels at a time with AVX2: the same arithmetic as the one-pixel loop below, lane by
// lane. s and t are carried in two 32-bit parts, the bits of s/w above bit 10 and those below,
// so that stepping stays exact in 32-bit lanes. The 4x4 dither is computed, not looked up. The
// last group may be partial: its lanes past x1 fetch texels (wrapped, so inside the level) but
// are not stored.
__attribute__((target("avx2"))) static void drawEightsAvx2(const RowLanes& row, int x0, int x1, uint64_t sow,
                                                           uint64_t tow, uint64_t dSow, uint64_t dTow, uint16_t* colour,
                                                           uint16_t* aux)
{
    int groups = (x1 - x0 + 7) / 8;
    const __m256i low5 = _mm256_set1_epi32(31);
    // Lane i starts at x0 + i: s/w + i ds/w, kept as the part above bit 10 (mod 2^32) and the
    // bits below, which are left to grow (below 2^18 across a whole row) so that each pixel's
    // s is high + (low >> 10) without a carry step.
    __m256i vsLow = _mm256_add_epi32(_mm256_set1_epi32((int)(sow & 1023)), _mm256_loadu_si256((const __m256i*)fastTriangle.sOffsetLow));
    __m256i vsHigh = _mm256_add_epi32(_mm256_set1_epi32((int)(uint32_t)(sow >> 10)),
                                      _mm256_loadu_si256((const __m256i*)fastTriangle.sOffsetHigh));
    __m256i vtLow = _mm256_add_epi32(_mm256_set1_epi32((int)(tow & 1023)), _mm256_loadu_si256((const __m256i*)fastTriangle.tOffsetLow));
    __m256i vtHigh = _mm256_add_epi32(_mm256_set1_epi32((int)(uint32_t)(tow >> 10)),
                                      _mm256_loadu_si256((const __m256i*)fastTriangle.tOffsetHigh));
    uint64_t sStep = dSow * 8, tStep = dTow * 8;
    const __m256i sStepHigh = _mm256_set1_epi32((int)(uint32_t)(sStep >> 10)), sStepLow = _mm256_set1_epi32((int)(sStep & 1023));
    const __m256i tStepHigh = _mm256_set1_epi32((int)(uint32_t)(tStep >> 10)), tStepLow = _mm256_set1_epi32((int)(tStep & 1023));
    // The row's cells from x0 & 3 on.
    int phase = x0 & 3;
    const __m256i vLod = _mm256_loadu_si256((const __m256i*)&row.lod[phase]);
    // In quad bytes (16 a texel): the row shift and the s mask moved up 4 bits, the base scaled.
    const __m256i vRowShift = _mm256_add_epi32(_mm256_loadu_si256((const __m256i*)&row.widthShift[phase]), _mm256_set1_epi32(4));
    const __m256i vWidthMask16 = _mm256_slli_epi32(_mm256_loadu_si256((const __m256i*)&row.widthMask[phase]), 4);
    const __m256i vHeightMask = _mm256_loadu_si256((const __m256i*)&row.heightMask[phase]);
    const __m256i vBase16 = _mm256_slli_epi32(_mm256_loadu_si256((const __m256i*)&row.base[phase]), 4);
    const __m256i vDither = _mm256_loadu_si256((const __m256i*)&row.dither[phase]);
    const __m256i sixteen = _mm256_set1_epi16(16);
    // Byte 0 of a lane (fraction bits 7:0) into both 16-bit halves, high bytes zero.
    const __m256i fractionByte = _mm256_setr_epi8(0, -1, 0, -1, 4, -1, 4, -1, 8, -1, 8, -1, 12, -1, 12, -1, 0, -1, 0, -1, 4,
                                                  -1, 4, -1, 8, -1, 8, -1, 12, -1, 12, -1);
    // Half a texel back at each lane's level, taken off once: (a - 128 << L) >> L and
    // (a >> L) - 128 agree in the low 24 bits, all that is used.
    const __m256i halfAtLevel = _mm256_sllv_epi32(_mm256_set1_epi32(128), vLod);
    vsHigh = _mm256_sub_epi32(vsHigh, halfAtLevel);
    vtHigh = _mm256_sub_epi32(vtHigh, halfAtLevel);
    const __m256i byte = _mm256_set1_epi32(0xFF), redBlue = _mm256_set1_epi32(0x00FF00FF);
    const __m256i vDitherPair = _mm256_or_si256(vDither, _mm256_slli_epi32(vDither, 16));
    const TexelQuad* pool = texturePool();

    int x = x0;
    for (int g = 0; g < groups; g++, x += 8) {
        // 24.8 at the level, half a texel back.
        __m256i s = _mm256_srlv_epi32(_mm256_add_epi32(vsHigh, _mm256_srli_epi32(vsLow, 10)), vLod);
        __m256i t = _mm256_srlv_epi32(_mm256_add_epi32(vtHigh, _mm256_srli_epi32(vtLow, 10)), vLod);
        // Quads are 16 bytes and the pool 32 MB: byte offsets fit 32 bits. (s >> 4) keeps the
        // s index from bit 4 up, so masking it with width mask << 4 gives its byte offset.
        __m256i sa16 = _mm256_and_si256(_mm256_srli_epi32(s, 4), vWidthMask16);
        __m256i ta = _mm256_and_si256(_mm256_srli_epi32(t, 8), vHeightMask);
        __m256i at = _mm256_add_epi32(_mm256_add_epi32(vBase16, _mm256_sllv_epi32(ta, vRowShift)), sa16);
        __m256i c00, c01, c10, c11;
        fetchQuads(pool, at, &c00, &c01, &c10, &c11);
        // The 4-bit weights (fraction bits 7:4) in both 16-bit halves of each lane, so that one
        // 16-bit multiply weighs two channels.
        __m256i fs = _mm256_srli_epi16(_mm256_shuffle_epi8(s, fractionByte), 4);
        __m256i ft = _mm256_srli_epi16(_mm256_shuffle_epi8(t, fractionByte), 4);
        __m256i ifs = _mm256_sub_epi16(sixteen, fs), ift = _mm256_sub_epi16(sixteen, ft);
        __m256i w00 = _mm256_mullo_epi16(ifs, ift), w01 = _mm256_mullo_epi16(fs, ift);
        __m256i w10 = _mm256_mullo_epi16(ifs, ft), w11 = _mm256_mullo_epi16(fs, ft);
        __m256i rb = _mm256_add_epi16(
            _mm256_add_epi16(_mm256_mullo_epi16(_mm256_and_si256(c00, redBlue), w00),
                             _mm256_mullo_epi16(_mm256_and_si256(c01, redBlue), w01)),
            _mm256_add_epi16(_mm256_mullo_epi16(_mm256_and_si256(c10, redBlue), w10),
                             _mm256_mullo_epi16(_mm256_and_si256(c11, redBlue), w11)));
        __m256i ga = _mm256_add_epi16(
            _mm256_add_epi16(_mm256_mullo_epi16(_mm256_srli_epi16(c00, 8), w00),
                             _mm256_mullo_epi16(_mm256_srli_epi16(c01, 8), w01)),
            _mm256_add_epi16(_mm256_mullo_epi16(_mm256_srli_epi16(c10, 8), w10),
                             _mm256_mullo_epi16(_mm256_srli_epi16(c11, 8), w11)));
        // 8 bits to 5 (red, blue) or 6 (green) with the dither value, as buildPipelineTables
        // does; red and blue side by side in the two 16-bit halves of each lane.
        __m256i redAndBlue = _mm256_srli_epi16(rb, 8); // 16-bit shifts: each half on its own
        __m256i gr = _mm256_and_si256(_mm256_srli_epi32(ga, 8), byte);
        __m256i rb5 = _mm256_srli_epi16(
            _mm256_add_epi16(_mm256_add_epi16(_mm256_sub_epi16(_mm256_slli_epi16(redAndBlue, 1), _mm256_srli_epi16(redAndBlue, 4)),
                                              _mm256_srli_epi16(redAndBlue, 7)),
                             vDitherPair),
            4);
        __m256i g6 = _mm256_srli_epi32(
            _mm256_add_epi32(_mm256_add_epi32(_mm256_sub_epi32(_mm256_slli_epi32(gr, 2), _mm256_srli_epi32(gr, 4)),
                                              _mm256_srli_epi32(gr, 6)),
                             vDither),
            4);
        // Red from bits 20:16 to 15:11, blue stays in 4:0.
        __m256i px = _mm256_or_si256(_mm256_or_si256(_mm256_srli_epi32(rb5, 5), _mm256_slli_epi32(g6, 5)),
                                     _mm256_and_si256(rb5, low5));
        __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(px, px), 0x08); // lanes 0..7 in the low half
        const __m128i opaque = _mm_set1_epi16(255);
        if (x + 8 <= x1) {
            _mm_storeu_si128((__m128i*)(colour + x), _mm256_castsi256_si128(packed));
            if (aux != nullptr) _mm_storeu_si128((__m128i*)(aux + x), opaque);
        } else if (x + 8 <= screenWidth) {
            // The pixels past x1 are written back as they were: same thread, inside the row.
            __m128i keep = _mm_cmpgt_epi16(_mm_set1_epi16((short)(x1 - x)), _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
            __m128i* dst = (__m128i*)(colour + x);
            _mm_storeu_si128(dst, _mm_blendv_epi8(_mm_loadu_si128(dst), _mm256_castsi256_si128(packed), keep));
            if (aux != nullptr) {
                __m128i* alpha = (__m128i*)(aux + x);
                _mm_storeu_si128(alpha, _mm_blendv_epi8(_mm_loadu_si128(alpha), opaque, keep));
            }
        } else {
            alignas(16) uint16_t last[8];
            _mm_store_si128((__m128i*)last, _mm256_castsi256_si128(packed));
            for (int i = 0; x + i < x1; i++) colour[x + i] = last[i];
            for (int i = 0; aux != nullptr && x + i < x1; i++) aux[x + i] = 255;
        }

        vsLow = _mm256_add_epi32(vsLow, sStepLow);
        vtLow = _mm256_add_epi32(vtLow, tStepLow);
        vsHigh = _mm256_add_epi32(vsHigh, sStepHigh);
        vtHigh = _mm256_add_epi32(vtHigh, tStepHigh);
    }
}
#endif

void drawSpanFast(const TriangleSetup& tri, int y, int x0, int x1)
{
    if (fastTriangle.serial != tri.serial) prepareTriangle(tri);
    int row = fastTriangle.flipRows ? screenHeight - 1 - y : y;
    uint16_t* colour = fastTriangle.colourTop + row * screenWidth;
    const PhaseLevel* phase = fastTriangle.cell[row & 3];
    int64_t dx = x0 - tri.refX, dy = y - tri.refY;
    // 46.18 s/w and t/w; with w = 1, s in 24.8 is s/w >> 10. Only the low 24 bits of s matter
    // once wrapped (8 fraction bits, 8 index bits, up to 8 bits of level shift), so the
    // per-pixel work is done in 32 bits.
    uint64_t sow = (uint64_t)(tri.sow + dx * tri.dSowDx + dy * tri.dSowDy);
    uint64_t tow = (uint64_t)(tri.tow + dx * tri.dTowDx + dy * tri.dTowDy);
    const uint64_t dSow = (uint64_t)tri.dSowDx, dTow = (uint64_t)tri.dTowDx;

    uint16_t* aux = fastTriangle.auxTop != nullptr ? fastTriangle.auxTop + row * screenWidth : nullptr;
    counters.pixelsWritten += (uint32_t)(x1 - x0);
    counters.fastPixels += (uint32_t)(x1 - x0);
#ifdef BOARD_EIGHT_WIDE
    if (fastTriangle.eightWide) {
        drawEightsAvx2(fastTriangle.rows[row & 3], x0, x1, sow, tow, dSow, dTow, colour, aux);
        return;
    }
#endif
    for (int x = x0; x < x1; x++) {
        const PhaseLevel& L = phase[x & 3];
        uint32_t s = ((uint32_t)(sow >> 10) >> L.lod) - 128; // 24.8 at the level, half a texel back
        uint32_t t = ((uint32_t)(tow >> 10) >> L.lod) - 128;
        uint32_t fs = (s >> 4) & 15, ft = (t >> 4) & 15; // the board's 4-bit weights
        uint32_t sa = (s >> 8) & L.widthMask, ta = (t >> 8) & L.heightMask;
        const TexelQuad& q = L.quads[(ta << L.widthShift) + sa]; // the wrapped taps, side by side
        uint32_t c00 = q.texel, c01 = q.right, c10 = q.below, c11 = q.belowRight;
        uint32_t w00 = (16 - fs) * (16 - ft), w01 = fs * (16 - ft), w10 = (16 - fs) * ft, w11 = fs * ft;
        // Red and blue side by side: each weighted sum stays below 2^16, so neither carries
        // into the other; green alone in bits 8..23.
        uint32_t rb = (c00 & 0xFF00FF) * w00 + (c01 & 0xFF00FF) * w01 + (c10 & 0xFF00FF) * w10 + (c11 & 0xFF00FF) * w11;
        uint32_t g = (c00 & 0xFF00) * w00 + (c01 & 0xFF00) * w01 + (c10 & 0xFF00) * w10 + (c11 & 0xFF00) * w11;
        colour[x] = (uint16_t)(L.dither->r[rb >> 24] | L.dither->g[(g >> 16) & 0xFF] | L.dither->b[(rb >> 8) & 0xFF]);
        sow += dSow;
        tow += dTow;
    }
    // With the alpha planes written the source alpha, 255, lands there.
    for (int i = x0; aux != nullptr && i < x1; i++) aux[i] = 255;
}
