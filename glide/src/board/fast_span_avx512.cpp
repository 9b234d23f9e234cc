// The specialised span drawer eight pixels at a time with AVX-512 (F, BW and VL), chosen at run
// time where the processor has them (fast_span.cpp). The same two passes as the AVX2 drawer
// and the same arithmetic as the one-pixel loop, lane by lane; what the wider registers save is
// in the second pass: four pixels' quads are filtered in one register, the eight pixels of a
// group are dithered and packed in one, and a mask writes a partial group where the AVX2
// drawer blends or falls back to single pixels.
#include "fast_span.h"

#ifdef BOARD_X86_VECTORS
#include <immintrin.h>

// GCC 12's AVX-512 intrinsics start their unused pass-through operands from a variable set to
// itself, which its own uninitialised-use check then reports at every call (clang has no such
// check, and no such warning to silence).
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

#define BOARD_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl")))

// 128 pixels and at most one group more (pass 1 makes two at a time): the addresses and
// weights stay in L1, 2 kB.
constexpr int chunkGroups = 16;
constexpr int chunkRoom = chunkGroups + 1;

// Where a group's eight pixels go, and which of them the span holds.
struct GroupStore {
    uint16_t* colour;        // the group's first pixel
    uint16_t* aux;           // likewise in the alpha planes, or null
    __mmask8 inside;         // bit i: pixel i is inside the span
    const uint16_t* dither;  // the row's dither words for the group's phase
};

struct ChunkTaps {
    alignas(64) uint32_t byteOffset[chunkRoom + 1][8]; // quad (s, t) in the texture pool; one spare for pass 1's second half
    // The board's 4-bit weights of each pixel: in s as the bytes 16 - fs, fs (in both 16-bit
    // halves of its lane), in t as the 16-bit words 16 - ft, ft.
    alignas(64) uint32_t sWeights[chunkRoom + 1][8], tWeights[chunkRoom + 1][8];
    GroupStore store[chunkRoom];
};

// The quads of pixels k, k + 2, k + 4 and k + 6 of a group, one a 128-bit lane.
BOARD_AVX512 inline __m512i fourQuads(const char* poolBytes, const uint32_t* at, int k)
{
    __m512i q = _mm512_broadcast_i32x4(_mm_loadu_si128((const __m128i*)(poolBytes + at[k])));
    q = _mm512_inserti32x4(q, _mm_loadu_si128((const __m128i*)(poolBytes + at[k + 2])), 1);
    q = _mm512_inserti32x4(q, _mm_loadu_si128((const __m128i*)(poolBytes + at[k + 4])), 2);
    return _mm512_inserti32x4(q, _mm_loadu_si128((const __m128i*)(poolBytes + at[k + 6])), 3);
}

// Pass 2 for the chunk's groups: fetch, filter, dither to 565 and store. A register holds four
// pixels' quads, as the pool keeps them (blue 00 01 10 11, then green, red, alpha), the even
// pixels of the group in one and the odd in the other: one byte multiply-add weighs each tap
// pair in s, one word multiply-add the two sums in t, giving each pixel's channels times 256 in
// 32 bits, the same sums as (16-fs)(16-ft) c00 + fs (16-ft) c01 + (16-fs) ft c10 + fs ft c11.
// Packed to words, pixel i's channels sit in words 4i .. 4i + 3 of one register, where the
// rounding to 5 and 6 bits, the dither and the 565 packing are done for all eight at once.
BOARD_AVX512 void storeGroups(const ChunkTaps& taps, int count)
{
    const char* poolBytes = (const char*)texturePool();
    // A pixel's weights into every 32-bit lane of its quad's 128-bit lane: even pixels, odd pixels.
    const __m512i evenPixels = _mm512_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2, 4, 4, 4, 4, 6, 6, 6, 6);
    const __m512i oddPixels = _mm512_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3, 5, 5, 5, 5, 7, 7, 7, 7);
    // 8 bits to 5 (blue, red) or 6 (green), as buildPipelineTables does: (v << 1) - (v >> 4)
    // + (v >> 7) or (v << 2) - (v >> 4) + (v >> 6), plus the dither value, then >> 4; the
    // shifts that differ by channel as multiplies. Alpha is carried along and weighed 0.
    const __m512i leftShift = _mm512_set1_epi64(0x0000000200040002ll);
    const __m512i rightShift = _mm512_set1_epi64(0x0000020004000200ll);
    // Blue + green << 5 in a pixel's first 32 bits, red << 11 in its second.
    const __m512i packWords = _mm512_set1_epi64(0x0000080000200001ll);
    const __m512i pixelWords = _mm512_setr_epi64(0x000c000800040000ll, 0x001c001800140010ll, 0, 0, 0, 0, 0, 0);
    const __m128i opaque = _mm_set1_epi16(255);
    for (int g = 0; g < count; g++) {
        const GroupStore& out = taps.store[g];
        const uint32_t* at = taps.byteOffset[g];
        __m512i ws = _mm512_broadcast_i64x4(_mm256_load_si256((const __m256i*)taps.sWeights[g]));
        __m512i wt = _mm512_broadcast_i64x4(_mm256_load_si256((const __m256i*)taps.tWeights[g]));
        __m512i even = _mm512_madd_epi16(_mm512_maddubs_epi16(fourQuads(poolBytes, at, 0), _mm512_permutexvar_epi32(evenPixels, ws)),
                                         _mm512_permutexvar_epi32(evenPixels, wt));
        __m512i odd = _mm512_madd_epi16(_mm512_maddubs_epi16(fourQuads(poolBytes, at, 1), _mm512_permutexvar_epi32(oddPixels, ws)),
                                        _mm512_permutexvar_epi32(oddPixels, wt));
        // Lane j: pixel 2j in words 0..3, pixel 2j + 1 in words 4..7, 8-bit channels.
        __m512i v = _mm512_srli_epi16(_mm512_packus_epi32(even, odd), 8);
        __m512i sum = _mm512_add_epi16(_mm512_sub_epi16(_mm512_mullo_epi16(v, leftShift), _mm512_srli_epi16(v, 4)),
                                       _mm512_mulhi_epu16(v, rightShift));
        __m512i e = _mm512_srli_epi16(_mm512_add_epi16(sum, _mm512_load_si512((const void*)out.dither)), 4);
        // The three channels (at most 63) meet in no bit: their sum is the 565 pixel, in the
        // low 16 bits of each pixel's 64.
        __m512i parts = _mm512_madd_epi16(e, packWords);
        __m512i px = _mm512_add_epi32(parts, _mm512_srli_epi64(parts, 32));
        // Word 4i to word i: a permute, not a narrowing store, which the processor microcodes.
        __m128i packed = _mm512_castsi512_si128(_mm512_permutexvar_epi16(pixelWords, px));
        // Pixels past the span are left alone; masked lanes are never touched, so a group at the
        // row's end writes nothing past it.
        _mm_mask_storeu_epi16(out.colour, out.inside, packed);
        if (out.aux != nullptr) _mm_mask_storeu_epi16(out.aux, out.inside, opaque);
    }
}

// Pass 1 for the groups of pixels x0 <= x < x1 of one row: their addresses and weights go into
// the chunk from group *filled on, the chunk drawn whenever it is full. Two groups at a time,
// sixteen lanes; the second is kept only when the span reaches into it.
BOARD_AVX512 void addSpanGroups(const FastSpanCache& fastTriangle, const RowLanes& row, const WordDither::Row& dither,
                                int x0, int x1, uint64_t sow, uint64_t tow, uint16_t* colour, uint16_t* aux,
                                ChunkTaps& taps, int* filled)
{
    int phase = x0 & 3; // the row's cells from x0 & 3 on
    // Lane i starts at x0 + i: s/w + i ds/w, carried in 32 bits, modulo 2^32. That is exact for
    // every bit used: a level's s (24.8) is s/w >> (10 + lod), and of it only the fraction and
    // the index bits, 8 + log2 of the level's width, are used, below bit 16 - lod since a
    // level's width is at most 256 >> lod. So of s/w the bits below 26 are used, and those do
    // not depend on the bits above 32. Half a texel at each lane's level is taken off once:
    // (a - 128 << k) >> k and (a >> k) - 128 agree in every bit the shift keeps. The low 32
    // bits of i ds/w are i times the low 32 bits of ds/w.
    const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const uint32_t dSow = fastTriangle.sOffset[1], dTow = fastTriangle.tOffset[1];
    const __m512i vHalf = _mm512_loadu_si512((const void*)&row.halfTexel[phase]);
    __m512i vs = _mm512_sub_epi32(_mm512_add_epi32(_mm512_set1_epi32((int)(uint32_t)sow),
                                                   _mm512_mullo_epi32(lane, _mm512_set1_epi32((int)dSow))),
                                  vHalf);
    __m512i vt = _mm512_sub_epi32(_mm512_add_epi32(_mm512_set1_epi32((int)(uint32_t)tow),
                                                   _mm512_mullo_epi32(lane, _mm512_set1_epi32((int)dTow))),
                                  vHalf);
    const __m512i sStep = _mm512_set1_epi32((int)(dSow * 16u)), tStep = _mm512_set1_epi32((int)(dTow * 16u));
    const __m512i vShift = _mm512_loadu_si512((const void*)&row.shift[phase]);
    const __m512i vWidthShift = _mm512_loadu_si512((const void*)&row.widthShift[phase]);
    const __m512i vWidthMask16 = _mm512_loadu_si512((const void*)&row.widthMask16[phase]);
    const __m512i vHeightMask16 = _mm512_loadu_si512((const void*)&row.heightMask16[phase]);
    const __m512i vBase16 = _mm512_loadu_si512((const void*)&row.base16[phase]);
    // A lane's low byte (the 4-bit fraction below the index) into every byte of the lane, or
    // into the low byte of both of its 16-bit halves.
    const __m512i everyByte = _mm512_set1_epi64(0x0404040400000000ll), everyByteHigh = _mm512_set1_epi64(0x0c0c0c0c08080808ll);
    const __m512i lowBytes = _mm512_set1_epi64((long long)0xff04ff04ff00ff00ull),
                  lowBytesHigh = _mm512_set1_epi64((long long)0xff0cff0cff08ff08ull);
    const __m512i byteSelect = _mm512_mask_blend_epi64(0xAA, everyByte, everyByteHigh);
    const __m512i wordSelect = _mm512_mask_blend_epi64(0xAA, lowBytes, lowBytesHigh);
    const __m512i fractionBits = _mm512_set1_epi8(15);
    // w XOR 15 + 1 is 16 - w for w below 16: applied to the low byte (s) or low word (t).
    const __m512i lowByteFifteen = _mm512_set1_epi16(15), lowByteOne = _mm512_set1_epi16(1);
    const __m512i lowWordFifteen = _mm512_set1_epi32(15), lowWordOne = _mm512_set1_epi32(1);
    int g = *filled;
    for (int x = x0; x < x1; x += 16) {
        // The level's s and t in 24.8, half a texel back, shifted right 4: the 4-bit weight
        // in bits 3:0, the index from bit 4 up.
        __m512i s4 = _mm512_srlv_epi32(vs, vShift), t4 = _mm512_srlv_epi32(vt, vShift);
        // Quads are 16 bytes and the pool 32 MB: byte offsets fit 32 bits. The t index from bit
        // 4 up, shifted by log2 of the width, is its row's byte offset.
        __m512i rowBytes = _mm512_sllv_epi32(_mm512_and_si512(t4, vHeightMask16), vWidthShift);
        _mm512_storeu_si512((void*)taps.byteOffset[g],
                           _mm512_add_epi32(_mm512_add_epi32(vBase16, rowBytes), _mm512_and_si512(s4, vWidthMask16)));
        // The board's 4-bit weights: fs in every byte, then 16 - fs in the low byte of each
        // 16-bit half; ft in both halves, then 16 - ft in the low one.
        __m512i fs = _mm512_and_si512(_mm512_shuffle_epi8(s4, byteSelect), fractionBits);
        _mm512_storeu_si512((void*)taps.sWeights[g], _mm512_add_epi8(_mm512_xor_si512(fs, lowByteFifteen), lowByteOne));
        __m512i ft = _mm512_and_si512(_mm512_shuffle_epi8(t4, wordSelect), fractionBits);
        _mm512_storeu_si512((void*)taps.tWeights[g], _mm512_add_epi32(_mm512_xor_si512(ft, lowWordFifteen), lowWordOne));
        // The row's line is asked for now, a chunk before pass 2 stores into it: the sphere's
        // short spans land on rows the cache does not hold, and a store that misses stalls.
        _mm_prefetch((const char*)(colour + x), _MM_HINT_T0);
        // Every group of the span starts at the same phase (x0 + 8k), so shares its dither lanes.
        for (int half = 0; half < 2 && x + 8 * half < x1; half++) {
            int at = x + 8 * half, valid = x1 - at < 8 ? x1 - at : 8;
            taps.store[g++] = GroupStore{colour + at, aux != nullptr ? aux + at : nullptr,
                                         (__mmask8)((1u << valid) - 1), dither[phase]};
        }
        vs = _mm512_add_epi32(vs, sStep);
        vt = _mm512_add_epi32(vt, tStep);
        if (g >= chunkGroups) {
            storeGroups(taps, g);
            g = 0;
        }
    }
    *filled = g;
}

} // namespace

void drawSpansAvx512(DrawTarget& target, const TriangleSetup& tri, const RowSpan* spans, size_t count)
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
