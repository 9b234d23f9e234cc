// The specialised span drawer eight pixels at a time with AVX2, chosen at run time where the
// processor has it (fast_span.cpp): the same arithmetic as the one-pixel loop, lane by lane.
#include "fast_span.h"

#ifdef BOARD_X86_VECTORS
#include <immintrin.h>

namespace {

// For a group starting in a row of phase r (row & 3) at column phase p (x & 3), the 4x4 dither
// value of each of its pixels in the blue, green and red words the second pass gives them
// (alpha 0): [r][p][0] for pixels 0, 1 | 4, 5, [r][p][1] for 2, 3 | 6, 7. The same for every
// triangle, so made once.
struct GroupDither {
    alignas(32) uint16_t words[4][4][2][16];
};

const GroupDither& groupDither()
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
__attribute__((target("avx2"))) inline __m128i filterPixel(const char* poolBytes, uint32_t at, const float* s,
                                                                 const float* t)
{
    __m128i q = _mm_loadu_si128((const __m128i*)(poolBytes + at));
    __m128i sWeights = _mm_castps_si128(_mm_broadcast_ss(s)), tWeights = _mm_castps_si128(_mm_broadcast_ss(t));
    return _mm_madd_epi16(_mm_maddubs_epi16(q, sWeights), tWeights);
}

// Pixels k and k + 4 of a group, in the low and high half.
__attribute__((target("avx2"))) inline __m256i filterTwoPixels(const char* poolBytes, const uint32_t* at,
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
__attribute__((target("avx2"))) void storeGroups(const ChunkTaps& taps, int count)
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
__attribute__((target("avx2"))) void addSpanGroups(const FastSpanCache& fastTriangle, const RowLanes& row,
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

} // namespace

void drawSpansAvx2(DrawTarget& target, const TriangleSetup& tri, const RowSpan* spans, size_t count)
{
    const FastSpanCache& fastTriangle = *target.fast;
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
}
#endif
