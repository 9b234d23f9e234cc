// The specialised span drawer eight pixels at a time with SSE4.1, in 128-bit vectors: for x86
// processors without AVX2, and for the page, whose build turns these instructions into
// WebAssembly's 128-bit vectors. The same two passes and the same sums as the AVX2 drawer,
// written for what both instruction sets do in one step: no per-lane shifts (a row whose
// cells share a level, the usual case, shifts all lanes by one count), and the bilinear filter
// as two word multiply-adds over the taps widened to words, with the four weights of each
// pixel made in the first pass.
#include "fast_span.h"

#ifdef BOARD_SSE41_VECTORS
#include <smmintrin.h>

#ifdef BOARD_X86_VECTORS
#define BOARD_SSE41 __attribute__((target("sse4.1")))
#else
#define BOARD_SSE41
#endif

namespace {

constexpr int chunkGroups = 16; // 128 pixels: the addresses and weights stay in L1, 1.5 kB

// Where a group's eight pixels go, and how the second pass finishes them.
struct GroupStore {
    uint16_t* colour;       // the group's first pixel
    uint16_t* aux;          // likewise in the alpha planes, or null
    int x;                  // its column
    int valid;              // pixels of the group inside the span, 1 .. 8
    const uint16_t* dither; // the row's dither words for the group's phase
};

struct ChunkTaps {
    alignas(16) uint32_t byteOffset[chunkGroups][8]; // quad (s, t) in the texture pool
    // Pixel i's weights of its four taps, in words 4i .. 4i + 3: (16 - fs)(16 - ft),
    // fs (16 - ft), (16 - fs) ft and fs ft, the board's 4-bit fractions.
    alignas(16) uint16_t weights[chunkGroups][32];
    GroupStore store[chunkGroups];
};

// One pixel's quad, filtered: blue, green, red, alpha times 256, one a 32-bit lane, the same
// sums as (16-fs)(16-ft) c00 + fs (16-ft) c01 + (16-fs) ft c10 + fs ft c11.
BOARD_SSE41 inline __m128i filterPixel(const char* poolBytes, uint32_t at, const uint16_t* weights)
{
    __m128i q = _mm_loadu_si128((const __m128i*)(poolBytes + at));
    __m128i w = _mm_castpd_si128(_mm_loaddup_pd((const double*)weights)); // the four weights, twice
    __m128i blueGreen = _mm_madd_epi16(_mm_cvtepu8_epi16(q), w);
    __m128i redAlpha = _mm_madd_epi16(_mm_unpackhi_epi8(q, _mm_setzero_si128()), w);
    return _mm_hadd_epi32(blueGreen, redAlpha);
}

// Two pixels' channels times 256 to their 565 words' parts: the channels rounded to 5 and 6
// bits as buildPipelineTables does, (v << 1) - (v >> 4) + (v >> 7) or (v << 2) - (v >> 4) +
// (v >> 6), plus the dither value, then >> 4; then blue + green << 5 in one 32-bit lane and
// red << 11 in the next (they meet in no bit). Alpha is carried along and weighed 0.
BOARD_SSE41 inline __m128i pixelParts(__m128i first, __m128i second, const uint16_t* dither)
{
    const __m128i leftShift = _mm_setr_epi16(2, 4, 2, 0, 2, 4, 2, 0);
    const __m128i packWords = _mm_setr_epi16(1, 32, 2048, 0, 1, 32, 2048, 0);
    __m128i v = _mm_srli_epi16(_mm_packus_epi32(first, second), 8);
    // v << 1 (v << 2) shifted right 8 is v >> 7 (v >> 6): one shift, where a high multiply is
    // three WebAssembly instructions.
    __m128i shifted = _mm_mullo_epi16(v, leftShift);
    __m128i sum = _mm_add_epi16(_mm_sub_epi16(shifted, _mm_srli_epi16(v, 4)), _mm_srli_epi16(shifted, 8));
    __m128i e = _mm_srli_epi16(_mm_add_epi16(sum, _mm_load_si128((const __m128i*)dither)), 4);
    return _mm_madd_epi16(e, packWords);
}

// Pass 2 for the chunk's groups: fetch, filter, dither to 565 and store.
BOARD_SSE41 void storeGroups(const ChunkTaps& taps, int count)
{
    const char* poolBytes = (const char*)texturePool();
    const __m128i opaque = _mm_set1_epi16(255);
    for (int g = 0; g < count; g++) {
        const GroupStore& out = taps.store[g];
        const uint32_t* at = taps.byteOffset[g];
        const uint16_t* w = taps.weights[g];
        __m128i parts[4];
        for (int k = 0; k < 4; k++)
            parts[k] = pixelParts(filterPixel(poolBytes, at[2 * k], w + 8 * k),
                                  filterPixel(poolBytes, at[2 * k + 1], w + 8 * k + 4), out.dither + 8 * k);
        __m128i packed = _mm_packus_epi32(_mm_hadd_epi32(parts[0], parts[1]), _mm_hadd_epi32(parts[2], parts[3]));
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

// Each lane of v shifted right by its own count (a row whose cells sit at different levels).
BOARD_SSE41 inline __m128i shiftEachRight(__m128i v, const int32_t* shift)
{
    __m128i a = _mm_srl_epi32(v, _mm_cvtsi32_si128(shift[0])), b = _mm_srl_epi32(v, _mm_cvtsi32_si128(shift[1]));
    __m128i c = _mm_srl_epi32(v, _mm_cvtsi32_si128(shift[2])), d = _mm_srl_epi32(v, _mm_cvtsi32_si128(shift[3]));
    return _mm_blend_epi16(_mm_blend_epi16(a, b, 0x0C), _mm_blend_epi16(c, d, 0xC0), 0xF0);
}

// A row phase's lanes as pass 1 uses them, loaded once a span.
struct RowVectors {
    __m128i widthMask16, heightMask16, base16, widthScale;
    int sameShift;          // one count for all four lanes, or -1
    const int32_t* shift;   // each lane's, when they differ
};

// Four lanes of pass 1: the quads' byte offsets and the taps' weights of pixels `first` ..
// first + 3 of group g. v holds s/w (t/w) as the AVX2 drawer carries it, half a texel back.
BOARD_SSE41 inline void addFourLanes(const RowVectors& row, __m128i vs, __m128i vt, ChunkTaps& taps, int g, int first)
{
    // The level's s and t in 24.8 shifted right 4: the 4-bit weight in bits 3:0, the index from
    // bit 4 up.
    __m128i s4, t4;
    if (row.sameShift >= 0) {
        s4 = _mm_srli_epi32(vs, row.sameShift);
        t4 = _mm_srli_epi32(vt, row.sameShift);
    } else {
        s4 = shiftEachRight(vs, row.shift);
        t4 = shiftEachRight(vt, row.shift);
    }
    // The t index from bit 4 up, times the level's width, is its row's byte offset.
    __m128i rowBytes = _mm_mullo_epi32(_mm_and_si128(t4, row.heightMask16), row.widthScale);
    _mm_store_si128((__m128i*)&taps.byteOffset[g][first],
                    _mm_add_epi32(_mm_add_epi32(row.base16, rowBytes), _mm_and_si128(s4, row.widthMask16)));
    const __m128i fifteen = _mm_set1_epi32(15), sixteen = _mm_set1_epi32(16);
    __m128i fs = _mm_and_si128(s4, fifteen), ft = _mm_and_si128(t4, fifteen);
    __m128i restS = _mm_sub_epi32(sixteen, fs), restT = _mm_sub_epi32(sixteen, ft);
    // Each product below 2^9 in the low word of its lane: the word multiply is exact.
    __m128i top = _mm_or_si128(_mm_mullo_epi16(restS, restT), _mm_slli_epi32(_mm_mullo_epi16(fs, restT), 16));
    __m128i bottom = _mm_or_si128(_mm_mullo_epi16(restS, ft), _mm_slli_epi32(_mm_mullo_epi16(fs, ft), 16));
    _mm_store_si128((__m128i*)&taps.weights[g][4 * first], _mm_unpacklo_epi32(top, bottom));
    _mm_store_si128((__m128i*)&taps.weights[g][4 * first + 8], _mm_unpackhi_epi32(top, bottom));
}

// Pass 1 for the groups of pixels x0 <= x < x1 of one row: their addresses and weights go into
// the chunk from group *filled on, the chunk drawn whenever it is full. s/w and t/w are carried
// in 32-bit lanes, modulo 2^32, which is exact for every bit used (see the AVX2 drawer).
BOARD_SSE41 void addSpanGroups(const FastSpanCache& fastTriangle, const RowLanes& row, const WordDither::Row& dither,
                               int x0, int x1, uint64_t sow, uint64_t tow, uint16_t* colour, uint16_t* aux,
                               ChunkTaps& taps, int* filled)
{
    int phase = x0 & 3; // the row's cells from x0 & 3 on; lanes 4..7 repeat lanes 0..3's cells
    const __m128i half = _mm_loadu_si128((const __m128i*)&row.halfTexel[phase]);
    const __m128i s32 = _mm_set1_epi32((int)(uint32_t)sow), t32 = _mm_set1_epi32((int)(uint32_t)tow);
    __m128i sLow = _mm_sub_epi32(_mm_add_epi32(s32, _mm_load_si128((const __m128i*)&fastTriangle.sOffset[0])), half);
    __m128i sHigh = _mm_sub_epi32(_mm_add_epi32(s32, _mm_load_si128((const __m128i*)&fastTriangle.sOffset[4])), half);
    __m128i tLow = _mm_sub_epi32(_mm_add_epi32(t32, _mm_load_si128((const __m128i*)&fastTriangle.tOffset[0])), half);
    __m128i tHigh = _mm_sub_epi32(_mm_add_epi32(t32, _mm_load_si128((const __m128i*)&fastTriangle.tOffset[4])), half);
    const __m128i sStep = _mm_set1_epi32((int)fastTriangle.sStep), tStep = _mm_set1_epi32((int)fastTriangle.tStep);
    const RowVectors lanes = {_mm_loadu_si128((const __m128i*)&row.widthMask16[phase]),
                              _mm_loadu_si128((const __m128i*)&row.heightMask16[phase]),
                              _mm_loadu_si128((const __m128i*)&row.base16[phase]),
                              _mm_loadu_si128((const __m128i*)&row.widthScale[phase]), row.sameShift, &row.shift[phase]};
    int g = *filled;
    for (int x = x0; x < x1; x += 8) {
        addFourLanes(lanes, sLow, tLow, taps, g, 0);
        addFourLanes(lanes, sHigh, tHigh, taps, g, 4);
        // Every group of the span starts at the same phase (x0 + 8k), so shares its dither lanes.
        taps.store[g] = GroupStore{colour + x, aux != nullptr ? aux + x : nullptr, x, x1 - x < 8 ? x1 - x : 8,
                                   dither[phase]};
        sLow = _mm_add_epi32(sLow, sStep);
        sHigh = _mm_add_epi32(sHigh, sStep);
        tLow = _mm_add_epi32(tLow, tStep);
        tHigh = _mm_add_epi32(tHigh, tStep);
        if (++g == chunkGroups) {
            storeGroups(taps, g);
            g = 0;
        }
    }
    *filled = g;
}

} // namespace

void drawSpansSse41(DrawTarget& target, const TriangleSetup& tri, const RowSpan* spans, size_t count)
{
    const FastSpanCache& fastTriangle = *target.fast;
    ChunkTaps taps;
    int filled = 0;
    const WordDither& dither = wordDither();
    for (size_t i = 0; i < count; i++) {
        const RowSpan& span = spans[i];
        SpanStart at = startSpan(target, tri, span.y, span.x0, span.x1);
        addSpanGroups(fastTriangle, fastTriangle.rows[at.row & 3], dither.words[at.row & 3], span.x0, span.x1, at.sow,
                      at.tow, at.colour, at.aux, taps, &filled);
    }
    storeGroups(taps, filled);
}
#endif
