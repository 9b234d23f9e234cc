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

bool fastSpanApplies(const BoardRegs& st, const TriangleSetup& tri)
{
    const TmuRegs& tmu = st.tmu0;
    if (!tri.flatW || tmu.source == nullptr) return false;
    if (st.colorCombine != GR_COLORCOMBINE_DECAL_TEXTURE || tmu.texCombine != GR_TEXTURECOMBINE_DECAL) return false;
    if (tmu.minFilter != GR_TEXTUREFILTER_BILINEAR || tmu.magFilter != GR_TEXTUREFILTER_BILINEAR) return false;
    if (tmu.sClamp != GR_TEXTURECLAMP_WRAP || tmu.tClamp != GR_TEXTURECLAMP_WRAP) return false;
    if (!st.rgbWrite || !blendIsReplace(st)) return false;
    // With the alpha planes written, the source alpha (255) must land there as it is.
    if (alphaPlanesWritten(st) && st.alphaSrcFactor != GR_BLEND_ONE) return false;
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

// One row phase's lanes for the eight-wide drawer, in the form the drawer uses them, each field
// 12 entries long: the four cells of x & 3, three times over, so that the lanes of a span
// starting at x0 are the eight entries from x0 & 3 on. Worked out once a triangle (and only
// when a cell changed), so that a span only loads them.
struct RowLanes {
    int32_t shift[12];        // 14 + lod: right shift from s/w to the level's s >> 4
    int32_t widthShift[12];   // log2 of the level's width
    int32_t widthMask16[12];  // (width - 1) << 4
    int32_t heightMask16[12]; // (height - 1) << 4
    int32_t base16[12];       // byte offset of the level in the texture pool (below 2^25)
    int32_t halfTexel[12];    // 128 << (10 + lod): half a texel at the level, in s/w units
};

// The fast drawer's view of the triangle being drawn, made at its first span; one a DrawTarget.
struct FastSpanCache {
    uint32_t serial;        // TriangleSetup::serial it was made for
    bool eightWide;         // the AVX2 drawer applies
    uint16_t* colourTop;    // row 0 of the back buffer
    uint16_t* auxTop;       // row 0 of the alpha planes, null when they are not written
    PhaseLevel cell[4][4];  // [row & 3][x & 3]
    bool rowsValid;         // rows[] were filled from cell[] as it stands
    alignas(32) RowLanes rows[4]; // [row & 3]
    // i ds/w and i dt/w for lanes i = 0..7, and 8 ds/w, 8 dt/w: their low 32 bits, all the
    // eight-wide drawer carries.
    alignas(32) uint32_t sOffset[8], tOffset[8];
    uint32_t sStep, tStep;
};

FastSpanCache* newFastSpanCache()
{
    FastSpanCache* cache = new FastSpanCache{};
    cache->serial = 0xFFFFFFFFu; // no triangle yet
    return cache;
}

void freeFastSpanCache(FastSpanCache* cache) { delete cache; }

static void fillRowLanes(FastSpanCache& fastTriangle)
{
    const TexelQuad* pool = texturePool();
    for (int r = 0; r < 4; r++) {
        RowLanes& lanes = fastTriangle.rows[r];
        for (int i = 0; i < 12; i++) {
            const PhaseLevel& L = fastTriangle.cell[r][i & 3];
            lanes.shift[i] = 14 + (int32_t)L.lod;
            lanes.widthShift[i] = (int32_t)L.widthShift;
            lanes.widthMask16[i] = (int32_t)L.widthMask << 4;
            lanes.heightMask16[i] = (int32_t)L.heightMask << 4;
            lanes.base16[i] = (int32_t)(L.quads - pool) << 4; // quads below 2^21
            lanes.halfTexel[i] = 128 << (10 + L.lod);
        }
    }
}

static void fillLaneOffsets(FastSpanCache& fastTriangle, const TriangleSetup& tri)
{
    for (int i = 0; i < 8; i++) {
        fastTriangle.sOffset[i] = (uint32_t)((uint64_t)i * (uint64_t)tri.dSowDx);
        fastTriangle.tOffset[i] = (uint32_t)((uint64_t)i * (uint64_t)tri.dTowDx);
    }
    fastTriangle.sStep = (uint32_t)((uint64_t)tri.dSowDx * 8);
    fastTriangle.tStep = (uint32_t)((uint64_t)tri.dTowDx * 8);
}

static void prepareTriangle(DrawTarget& target, const TriangleSetup& tri)
{
    const BoardRegs& st = *target.regs;
    const TmuRegs& tmu = st.tmu0;
    FastSpanCache& fastTriangle = *target.fast;
    fastTriangle.serial = tri.serial;
    fastTriangle.colourTop = target.colour;
    fastTriangle.auxTop = alphaPlanesWritten(st) ? target.aux : nullptr;
#ifdef BOARD_EIGHT_WIDE
    fastTriangle.eightWide = st.ditherMode == GR_DITHER_4x4 && wideSpansAllowed() && cpuHasAvx2();
#else
    fastTriangle.eightWide = false;
#endif
    // With w = 1 only the LOD dither (when allowed) moves the level from cell to cell.
    PhaseLevel cell[4][4];
    for (int r = 0; r < 4; r++)
        for (int p = 0; p < 4; p++) {
            if (!tmu.lodDither && (r | p) != 0) {
                cell[r][p] = cell[0][0];
                cell[r][p].dither = ditherLut(writeDitherIndex(st.ditherMode, r, p));
                continue;
            }
            int lod8 = pixelLod8(tmu, tri, tri.oow, r, p);
            int lod = tmu.heldLevel[lod8 >> 8];
            const TextureLevel& level = tmu.source->levels[lod];
            cell[r][p] = PhaseLevel{level.quads, (uint32_t)lod, (uint32_t)level.widthShift, (uint32_t)level.widthMask,
                                    (uint32_t)level.heightMask, ditherLut(writeDitherIndex(st.ditherMode, r, p))};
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
    if (!fastTriangle.rowsValid || !sameCells) fillRowLanes(fastTriangle);
    fastTriangle.rowsValid = true;
    fillLaneOffsets(fastTriangle, tri);
}

#ifdef BOARD_EIGHT_WIDE

// For a group starting in a row of phase r (row & 3) at column phase p (x & 3), the 4x4 dither
// value of each of its pixels in the blue, green and red words the second pass gives them
// (alpha 0): [r][p][0] for pixels 0, 1 | 4, 5, [r][p][1] for 2, 3 | 6, 7. The same for every
// triangle, so made once.
struct GroupDither {
    alignas(32) uint16_t words[4][4][2][16];
};

static const GroupDither& groupDither()
{
    static const GroupDither table = [] {
        GroupDither made{};
        for (int r = 0; r < 4; r++)
            for (int p = 0; p < 4; p++)
                for (int pixel = 0; pixel < 8; pixel++) {
                    // Pixels 0, 1, 4, 5 in the first vector, 2, 3, 6, 7 in the second, two a half.
                    uint16_t* words = made.words[r][p][(pixel >> 1) & 1] + (pixel >> 2) * 8 + (pixel & 1) * 4;
                    words[0] = words[1] = words[2] = (uint16_t)ditherValue(r, p + pixel);
                }
        return made;
    }();
    return table;
}

// Eight pixels at a time with AVX2: the same arithmetic as the one-pixel loop below, lane by lane,
// with s/w and t/w carried in 32-bit lanes (exact for every bit used: see addSpanGroups). The spans
// are drawn a chunk of groups at a time in two passes: first the quad addresses and the bilinear
// weights of every group of the chunk, then the fetches, the filter, the dither and the stores, so
// that the fetches of one group no longer wait on the address arithmetic of the same group and the
// second pass holds few constants. A chunk takes groups from as many of a triangle's spans as it
// needs, so that short spans (the sphere's) overlap their work as one long span does. The last
// group of a span may be partial: its lanes past the span's end fetch texels (wrapped, so inside
// the level) but are not stored.
constexpr int chunkGroups = 16; // 128 pixels: the addresses and weights stay in L1, 2 kB

// Where a group's eight pixels go, and how the second pass finishes them.
struct GroupStore {
    uint16_t* colour;        // the group's first pixel
    uint16_t* aux;           // likewise in the alpha planes, or null
    int x;                   // its column
    int valid;               // pixels of the group inside the span, 1 .. 8
    const uint16_t (*dither)[16]; // the row's dither words for the group's phase
};

struct ChunkTaps {
    alignas(32) uint32_t byteOffset[chunkGroups][8]; // quad (s, t) in the texture pool
    // The board's 4-bit weights of each pixel: in s as the bytes 16 - fs, fs (in both 16-bit
    // halves of its lane), in t as the 16-bit words 16 - ft, ft. Typed float only so that a
    // lane can be broadcast straight from memory: the bits are moved, never computed on.
    alignas(32) float sWeights[chunkGroups][8], tWeights[chunkGroups][8];
    GroupStore store[chunkGroups];
};

// One pixel's quad, fetched and filtered with its weights (each broadcast from the chunk as it
// is loaded): its channels times 256, one a 32-bit lane.
__attribute__((target("avx2"))) static inline __m128i filterPixel(const char* poolBytes, uint32_t at, const float* s,
                                                                 const float* t)
{
    __m128i q = _mm_loadu_si128((const __m128i*)(poolBytes + at));
    __m128i sWeights = _mm_castps_si128(_mm_broadcast_ss(s)), tWeights = _mm_castps_si128(_mm_broadcast_ss(t));
    return _mm_madd_epi16(_mm_maddubs_epi16(q, sWeights), tWeights);
}

// Pixels k and k + 4 of a group, in the low and high half.
__attribute__((target("avx2"))) static inline __m256i filterTwoPixels(const char* poolBytes, const uint32_t* at,
                                                                      const float* s, const float* t, int k)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(filterPixel(poolBytes, at[k], s + k, t + k)),
                                   filterPixel(poolBytes, at[k + 4], s + k + 4, t + k + 4), 1);
}

// Pass 2 for the chunk's groups: fetch, filter, dither to 565 and store. A vector holds two
// pixels, k in its low half and k + 4 in its high half, each as its quad as the pool keeps it
// (blue 00 01 10 11, then green, red, alpha): one byte multiply-add weighs each tap pair in s,
// one word multiply-add the two sums in t, giving the pixel's channels times 256 in 32 bits,
// the same sums as (16-fs)(16-ft) c00 + fs (16-ft) c01 + (16-fs) ft c10 + fs ft c11.
// Multiplies, not shifts, do the rest, so that the work is spread over the processor's vector
// units rather than queued on its shifter. Alpha is carried along and weighed 0 at the end.
__attribute__((target("avx2"))) static void storeGroups(const ChunkTaps& taps, int count)
{
    const char* poolBytes = (const char*)texturePool();
    // 8 bits to 5 (blue, red) or 6 (green), as buildPipelineTables does: (v << 1) - (v >> 4)
    // + (v >> 7) or (v << 2) - (v >> 4) + (v >> 6), plus the dither value, then >> 4; the
    // shifts that differ by channel as multiplies.
    const __m256i leftShift = _mm256_setr_epi16(2, 4, 2, 0, 2, 4, 2, 0, 2, 4, 2, 0, 2, 4, 2, 0);
    const __m256i rightShift = _mm256_setr_epi16(512, 1024, 512, 0, 512, 1024, 512, 0, 512, 1024, 512, 0, 512, 1024,
                                                 512, 0);
    // Blue + green << 5 + red << 11 from the bytes blue, green, red, 0.
    const __m256i packByte = _mm256_set1_epi32(0x00082001);
    const __m256i packWord = _mm256_set1_epi32(0x01000001);
    // The low 16 bits of each lane, lanes 0..3 and 4..7 into the low 8 bytes of each half.
    const __m256i lowHalves = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 4, 5, 8,
                                               9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
    for (int g = 0; g < count; g++) {
        const GroupStore& out = taps.store[g];
        const uint32_t* at = taps.byteOffset[g];
        const float* ws = taps.sWeights[g];
        const float* wt = taps.tWeights[g];
        __m256i x[4] = {filterTwoPixels(poolBytes, at, ws, wt, 0), filterTwoPixels(poolBytes, at, ws, wt, 1),
                        filterTwoPixels(poolBytes, at, ws, wt, 2), filterTwoPixels(poolBytes, at, ws, wt, 3)};
        __m256i e[2];
        for (int h = 0; h < 2; h++) {
            // Pixels 0, 1 | 4, 5, then 2, 3 | 6, 7: 8-bit channels in 16-bit words.
            __m256i v = _mm256_srli_epi16(_mm256_packus_epi32(x[2 * h], x[2 * h + 1]), 8);
            __m256i sum = _mm256_add_epi16(_mm256_sub_epi16(_mm256_mullo_epi16(v, leftShift), _mm256_srli_epi16(v, 4)),
                                           _mm256_mulhi_epu16(v, rightShift));
            e[h] = _mm256_srli_epi16(_mm256_add_epi16(sum, _mm256_load_si256((const __m256i*)out.dither[h])), 4);
        }
        // Bytes blue, green, red, 0 of pixels 0..3 | 4..7, then one 565 pixel a lane.
        __m256i px = _mm256_madd_epi16(_mm256_maddubs_epi16(_mm256_packus_epi16(e[0], e[1]), packByte), packWord);
        __m128i packed = _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_shuffle_epi8(px, lowHalves), 0x08));
        const __m128i opaque = _mm_set1_epi16(255);
        if (out.valid == 8) {
            _mm_storeu_si128((__m128i*)out.colour, packed);
            if (out.aux != nullptr) _mm_storeu_si128((__m128i*)out.aux, opaque);
        } else if (out.x + 8 <= screenWidth) {
            // The pixels past the span are written back as they were: same thread, inside the row.
            __m128i keep = _mm_cmpgt_epi16(_mm_set1_epi16((short)out.valid), _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
            __m128i* dst = (__m128i*)out.colour;
            _mm_storeu_si128(dst, _mm_blendv_epi8(_mm_loadu_si128(dst), packed, keep));
            if (out.aux != nullptr) {
                __m128i* alpha = (__m128i*)out.aux;
                _mm_storeu_si128(alpha, _mm_blendv_epi8(_mm_loadu_si128(alpha), opaque, keep));
            }
        } else {
            alignas(16) uint16_t last[8];
            _mm_store_si128((__m128i*)last, packed);
            for (int i = 0; i < out.valid; i++) out.colour[i] = last[i];
            for (int i = 0; out.aux != nullptr && i < out.valid; i++) out.aux[i] = 255;
        }
    }
}

// Pass 1 for the groups of pixels x0 <= x < x1 of one row: their addresses and weights go into
// the chunk from group *filled on, the chunk drawn whenever it is full.
__attribute__((target("avx2"))) static void addSpanGroups(const FastSpanCache& fastTriangle, const RowLanes& row,
                                                          const uint16_t (*dither)[2][16], int x0, int x1, uint64_t sow,
                                                          uint64_t tow, uint16_t* colour, uint16_t* aux, ChunkTaps& taps,
                                                          int* filled)
{
    int phase = x0 & 3; // the row's cells from x0 & 3 on
    // Lane i starts at x0 + i: s/w + i ds/w, carried in 32 bits, modulo 2^32. That is exact for
    // every bit used: a level's s (24.8) is s/w >> (10 + lod), and of it only the fraction and
    // the index bits, 8 + log2 of the level's width, are used, below bit 16 - lod since a
    // level's width is at most 256 >> lod. So of s/w the bits below 26 are used, and those do
    // not depend on the bits above 32. Half a texel at each lane's level is taken off once:
    // (a - 128 << k) >> k and (a >> k) - 128 agree in every bit the shift keeps.
    const __m256i vHalf = _mm256_loadu_si256((const __m256i*)&row.halfTexel[phase]);
    __m256i vs = _mm256_sub_epi32(_mm256_add_epi32(_mm256_set1_epi32((int)(uint32_t)sow),
                                                   _mm256_load_si256((const __m256i*)fastTriangle.sOffset)),
                                  vHalf);
    __m256i vt = _mm256_sub_epi32(_mm256_add_epi32(_mm256_set1_epi32((int)(uint32_t)tow),
                                                   _mm256_load_si256((const __m256i*)fastTriangle.tOffset)),
                                  vHalf);
    const __m256i sStep = _mm256_set1_epi32((int)fastTriangle.sStep), tStep = _mm256_set1_epi32((int)fastTriangle.tStep);
    const __m256i vShift = _mm256_loadu_si256((const __m256i*)&row.shift[phase]);
    const __m256i vWidthShift = _mm256_loadu_si256((const __m256i*)&row.widthShift[phase]);
    const __m256i vWidthMask16 = _mm256_loadu_si256((const __m256i*)&row.widthMask16[phase]);
    const __m256i vHeightMask16 = _mm256_loadu_si256((const __m256i*)&row.heightMask16[phase]);
    const __m256i vBase16 = _mm256_loadu_si256((const __m256i*)&row.base16[phase]);
    // A lane's low byte (the 4-bit fraction below the index) into every byte of the lane, or
    // into the low byte of both of its 16-bit halves.
    const __m256i everyByte = _mm256_setr_epi8(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12, 0, 0, 0, 0, 4, 4, 4, 4,
                                               8, 8, 8, 8, 12, 12, 12, 12);
    const __m256i lowBytes = _mm256_setr_epi8(0, -1, 0, -1, 4, -1, 4, -1, 8, -1, 8, -1, 12, -1, 12, -1, 0, -1, 0, -1, 4,
                                              -1, 4, -1, 8, -1, 8, -1, 12, -1, 12, -1);
    const __m256i fractionBits = _mm256_set1_epi8(15);
    // w XOR 15 + 1 is 16 - w for w below 16: applied to the low byte (s) or low word (t).
    const __m256i lowByteFifteen = _mm256_set1_epi16(15), lowByteOne = _mm256_set1_epi16(1);
    const __m256i lowWordFifteen = _mm256_set1_epi32(15), lowWordOne = _mm256_set1_epi32(1);
    int g = *filled;
    for (int x = x0; x < x1; x += 8) {
        // The level's s and t in 24.8, half a texel back, shifted right 4: the 4-bit weight
        // in bits 3:0, the index from bit 4 up.
        __m256i s4 = _mm256_srlv_epi32(vs, vShift), t4 = _mm256_srlv_epi32(vt, vShift);
        // Quads are 16 bytes and the pool 32 MB: byte offsets fit 32 bits. The t index from bit
        // 4 up, shifted by log2 of the width, is its row's byte offset.
        __m256i rowBytes = _mm256_sllv_epi32(_mm256_and_si256(t4, vHeightMask16), vWidthShift);
        _mm256_store_si256((__m256i*)taps.byteOffset[g],
                           _mm256_add_epi32(_mm256_add_epi32(vBase16, rowBytes), _mm256_and_si256(s4, vWidthMask16)));
        // The board's 4-bit weights: fs in every byte, then 16 - fs in the low byte of each
        // 16-bit half; ft in both halves, then 16 - ft in the low one.
        __m256i fs = _mm256_and_si256(_mm256_shuffle_epi8(s4, everyByte), fractionBits);
        _mm256_store_ps(taps.sWeights[g], _mm256_castsi256_ps(_mm256_add_epi8(_mm256_xor_si256(fs, lowByteFifteen), lowByteOne)));
        __m256i ft = _mm256_and_si256(_mm256_shuffle_epi8(t4, lowBytes), fractionBits);
        _mm256_store_ps(taps.tWeights[g], _mm256_castsi256_ps(_mm256_add_epi32(_mm256_xor_si256(ft, lowWordFifteen), lowWordOne)));
        // The row's line is asked for now, a chunk before pass 2 stores into it: the sphere's
        // short spans land on rows the cache does not hold, and a store that misses stalls.
        _mm_prefetch((const char*)(colour + x), _MM_HINT_T0);
        // Every group of the span starts at the same phase (x0 + 8k), so shares its dither lanes.
        taps.store[g] = GroupStore{colour + x, aux != nullptr ? aux + x : nullptr, x, x1 - x < 8 ? x1 - x : 8,
                                   dither[phase]};
        vs = _mm256_add_epi32(vs, sStep);
        vt = _mm256_add_epi32(vt, tStep);
        if (++g == chunkGroups) {
            storeGroups(taps, g);
            g = 0;
        }
    }
    *filled = g;
}
#endif

// Where span x0 <= x < x1 of Glide row y starts: its buffers' rows and s/w, t/w at x0. The
// span's pixels are counted here, whichever way they are then drawn.
struct SpanStart {
    int row;          // monitor row
    uint16_t* colour; // the row in the back buffer
    uint16_t* aux;    // the row in the alpha planes, or null
    uint64_t sow, tow;
};

static SpanStart startSpan(DrawTarget& target, const TriangleSetup& tri, int y, int x0, int x1)
{
    const FastSpanCache& fastTriangle = *target.fast;
    SpanStart at;
    at.row = physicalRow(*target.regs, y);
    at.colour = fastTriangle.colourTop + at.row * screenWidth;
    at.aux = fastTriangle.auxTop != nullptr ? fastTriangle.auxTop + at.row * screenWidth : nullptr;
    int64_t dx = x0 - tri.refX, dy = y - tri.refY;
    // 46.18 s/w and t/w; with w = 1, s in 24.8 is s/w >> 10. Only the low 16 bits of s matter
    // once wrapped (see addSpanGroups), so the per-pixel work is done in 32 bits.
    at.sow = (uint64_t)(tri.sow + dx * tri.dSowDx + dy * tri.dSowDy);
    at.tow = (uint64_t)(tri.tow + dx * tri.dTowDx + dy * tri.dTowDy);
    target.counters.pixelsWritten += (uint32_t)(x1 - x0);
    target.counters.fastPixels += (uint32_t)(x1 - x0);
    return at;
}

// Two channels' bilinear sums, with 8 fraction bits, in the two 32-bit halves: `taps` is the
// channels' four bytes each as a quad keeps them (little-endian), fs and ft the 4-bit weights.
// The taps are spread into 16-bit lanes, weighed in s (top and bottom pair of both channels at
// once), then into 32-bit lanes and weighed in t; no lane's sum reaches the next.
static inline uint64_t filterChannelPair(uint64_t taps, uint32_t fs, uint32_t ft)
{
    const uint64_t bytes = 0x00FF00FF00FF00FFull, words = 0x0000FFFF0000FFFFull;
    uint64_t inS = (taps & bytes) * (16 - fs) + ((taps >> 8) & bytes) * fs;
    return (inS & words) * (16 - ft) + ((inS >> 16) & words) * ft;
}

static void drawPixelByPixel(const FastSpanCache& fastTriangle, const TriangleSetup& tri, const SpanStart& at, int x0,
                             int x1)
{
    const PhaseLevel* phase = fastTriangle.cell[at.row & 3];
    uint64_t sow = at.sow, tow = at.tow;
    const uint64_t dSow = (uint64_t)tri.dSowDx, dTow = (uint64_t)tri.dTowDx;
    uint16_t* colour = at.colour;
    for (int x = x0; x < x1; x++) {
        const PhaseLevel& L = phase[x & 3];
        uint32_t s = ((uint32_t)(sow >> 10) >> L.lod) - 128; // 24.8 at the level, half a texel back
        uint32_t t = ((uint32_t)(tow >> 10) >> L.lod) - 128;
        uint32_t fs = (s >> 4) & 15, ft = (t >> 4) & 15; // the board's 4-bit weights
        uint32_t sa = (s >> 8) & L.widthMask, ta = (t >> 8) & L.heightMask;
        const TexelQuad& q = L.quads[(ta << L.widthShift) + sa]; // the wrapped taps, side by side
        uint64_t blueGreen, redAlpha;
        memcpy(&blueGreen, q.blue, 8);
        memcpy(&redAlpha, q.red, 8);
        uint64_t bg = filterChannelPair(blueGreen, fs, ft), ra = filterChannelPair(redAlpha, fs, ft);
        colour[x] = (uint16_t)(L.dither->r[(ra >> 8) & 0xFF] | L.dither->g[(bg >> 40) & 0xFF] | L.dither->b[(bg >> 8) & 0xFF]);
        sow += dSow;
        tow += dTow;
    }
    // With the alpha planes written the source alpha, 255, lands there.
    for (int i = x0; at.aux != nullptr && i < x1; i++) at.aux[i] = 255;
}

void drawSpansFast(DrawTarget& target, const TriangleSetup& tri, const RowSpan* spans, size_t count)
{
    const FastSpanCache& fastTriangle = *target.fast;
    if (fastTriangle.serial != tri.serial) prepareTriangle(target, tri);
#ifdef BOARD_EIGHT_WIDE
    if (fastTriangle.eightWide) {
        ChunkTaps taps;
        int filled = 0;
        const GroupDither& dither = groupDither();
        for (size_t i = 0; i < count; i++) {
            const RowSpan& span = spans[i];
            SpanStart at = startSpan(target, tri, span.y, span.x0, span.x1);
            addSpanGroups(fastTriangle, fastTriangle.rows[at.row & 3], dither.words[at.row & 3], span.x0, span.x1, at.sow,
                          at.tow, at.colour, at.aux, taps, &filled);
        }
        storeGroups(taps, filled);
        return;
    }
#endif
    for (size_t i = 0; i < count; i++) {
        const RowSpan& span = spans[i];
        drawPixelByPixel(fastTriangle, tri, startSpan(target, tri, span.y, span.x0, span.x1), span.x0, span.x1);
    }
}

void drawSpanFast(DrawTarget& target, const TriangleSetup& tri, int y, int x0, int x1)
{
    RowSpan span = {(uint16_t)y, (uint16_t)x0, (uint16_t)x1};
    drawSpansFast(target, tri, &span, 1);
}
