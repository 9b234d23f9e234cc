// Board sizes and mipmap chains: the size checks, --resize, and each level made from the one above in linear light.
#include <math.h>

#include "stb_image_resize.h"
#include "texel_formats.h"
#include "texture_tool.h"

// Turns a picture into the chain of levels a texture is encoded from. A size that boardTakesSize
// refuses can be replaced with boardFitSize and resizeImage; buildMipChain then checks the size
// itself, derives the Glide level and aspect numbers, and halves each level from the one before.
// The level arithmetic relies on that check, because exact logarithms and halving without
// remainder hold only for powers of two.
static bool isPowerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

// Counts the doublings from 1 to n, so 64 gives 6. n must be a power of two; another value would
// be rounded up.
static int log2Exact(int n)
{
    int k = 0;
    while ((1 << k) < n) k++;
    return k;
}

bool boardTakesSize(int width, int height)
{
    if (!isPowerOfTwo(width) || !isPowerOfTwo(height)) return false;
    int longer = width > height ? width : height;
    int shorter = width > height ? height : width;
    // The division is exact, both being powers of two: 256x32 gives 8 and passes, 256x16 gives 16
    // and fails.
    return longer <= 256 && longer / shorter <= 8;
}

// Rounds in log2, so nearness is by factor and not by difference: 91 has log2 6.51 and gives 7,
// meaning 128, though 64 is closer by subtraction. The result is held to 0..maxExponent.
static int nearestPowerExponent(double value, int maxExponent)
{
    int e = (int)lround(log2(value));
    return e < 0 ? 0 : e > maxExponent ? maxExponent : e;
}

void boardFitSize(int width, int height, int* fitWidth, int* fitHeight)
{
    int longer = width > height ? width : height;
    int shorter = width > height ? height : width;
    int fitLonger = 1 << nearestPowerExponent((double)longer, 8);
    // For 300x200 the longer side gives 256; the ratio 1.5 has log2 0.58, which rounds to 1, so
    // the shorter side is 128.
    int fitShorter = fitLonger >> nearestPowerExponent((double)longer / (double)shorter, 3);
    if (fitShorter < 1) fitShorter = 1;
    *fitWidth = width >= height ? fitLonger : fitShorter;
    *fitHeight = width >= height ? fitShorter : fitLonger;
}

// LOD numbers fall as size grows; aspect numbers step down from 1x1 for wide images and up for
// tall ones. 256x64 gives GR_LOD_1 - 8 and GR_ASPECT_1x1 - 2, and 64x256 the same level with + 2.
void boardLevelOf(int width, int height, GrLOD_t* largeLod, GrAspectRatio_t* aspect)
{
    int longer = width > height ? width : height;
    int ratio = log2Exact(longer / (width > height ? height : width));
    *largeLod = GR_LOD_1 - log2Exact(longer);
    *aspect = width >= height ? GR_ASPECT_1x1 - ratio : GR_ASPECT_1x1 + ratio;
}

static void toRgba(const Image& in, std::vector<uint8_t>* rgba)
{
    rgba->resize(in.argb.size() * 4);
    for (size_t i = 0; i < in.argb.size(); i++) {
        uint32_t c = in.argb[i];
        (*rgba)[4 * i] = (uint8_t)(c >> 16);
        (*rgba)[4 * i + 1] = (uint8_t)(c >> 8);
        (*rgba)[4 * i + 2] = (uint8_t)c;
        (*rgba)[4 * i + 3] = (uint8_t)(c >> 24);
    }
}

void imageFromRgba(const uint8_t* rgba, int width, int height, Image* out)
{
    out->width = width;
    out->height = height;
    out->argb.resize((size_t)width * (size_t)height);
    for (size_t i = 0; i < out->argb.size(); i++) {
        const uint8_t* p = rgba + 4 * i;
        out->argb[i] = (uint32_t)p[3] << 24 | (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
    }
}

bool resizeImage(const Image& in, int width, int height, Image* out)
{
    std::vector<uint8_t> src, dst((size_t)width * (size_t)height * 4);
    toRgba(in, &src);
    // The sRGB variant filters in linear light and weights colour by alpha.
    if (!stbir_resize_uint8_srgb(src.data(), in.width, in.height, 0, dst.data(), width, height, 0, 4, 3, 0)) return false;
    imageFromRgba(dst.data(), width, height, out);
    return true;
}

static float linearOf(uint32_t c8)
{
    float c = (float)c8 / 255.0f;
    return c <= 0.04045f ? c / 12.92f : powf((c + 0.055f) / 1.055f, 2.4f);
}

static uint32_t srgbOf(float linear)
{
    // A black and a white texel average to 0.5 in linear light, which comes back as 188, not 128.
    float c = linear <= 0.0031308f ? linear * 12.92f : 1.055f * powf(linear, 1.0f / 2.4f) - 0.055f;
    long v = lroundf(c * 255.0f);
    return v < 0 ? 0u : v > 255 ? 255u : (uint32_t)v;
}

void halveImage(const Image& in, Image* out)
{
    // A side already at 1 is not halved, which lets 8x1 go on to 4x1, 2x1 and 1x1.
    int stepX = in.width > 1 ? 2 : 1, stepY = in.height > 1 ? 2 : 1;
    out->width = in.width / stepX;
    out->height = in.height / stepY;
    out->argb.assign((size_t)out->width * (size_t)out->height, 0);
    float taps = (float)(stepX * stepY);
    for (int y = 0; y < out->height; y++) {
        for (int x = 0; x < out->width; x++) {
            float alphaSum = 0, weighted[3] = {0, 0, 0}, plain[3] = {0, 0, 0};
            for (int dy = 0; dy < stepY; dy++) {
                for (int dx = 0; dx < stepX; dx++) {
                    uint32_t c = in.argb[(size_t)(y * stepY + dy) * (size_t)in.width + (size_t)(x * stepX + dx)];
                    float a = (float)(c >> 24) / 255.0f;
                    alphaSum += a;
                    for (int k = 0; k < 3; k++) {
                        float l = linearOf((c >> (16 - 8 * k)) & 0xFF);
                        weighted[k] += l * a;
                        plain[k] += l;
                    }
                }
            }
            // Colour under clear texels does not bleed into the level below.
            uint32_t rgb[3];
            // Dividing by the alpha sum undoes the weighting. When every tap is clear that sum is
            // 0, so the plain mean supplies the colour instead.
            for (int k = 0; k < 3; k++) rgb[k] = srgbOf(alphaSum > 0 ? weighted[k] / alphaSum : plain[k] / taps);
            // One opaque and three clear texels sum to 1, and 1 / 4 * 255 rounds to 64.
            uint32_t alpha = (uint32_t)lroundf(alphaSum / taps * 255.0f);
            out->argb[(size_t)y * (size_t)out->width + (size_t)x] = alpha << 24 | rgb[0] << 16 | rgb[1] << 8 | rgb[2];
        }
    }
}

bool buildMipChain(const Image& base, bool allLevels, MipChain* chain)
{
    if (!boardTakesSize(base.width, base.height) || base.argb.size() != (size_t)base.width * (size_t)base.height)
        return false;
    boardLevelOf(base.width, base.height, &chain->largeLod, &chain->aspect);
    chain->smallLod = allLevels ? GR_LOD_1 : chain->largeLod;
    // LOD numbers rise as levels shrink, so a 64x16 base is 6 steps above GR_LOD_1 and has 7
    // levels. The 256 limit keeps the count within the 9 slots.
    chain->levelCount = chain->smallLod - chain->largeLod + 1;
    chain->levels[0] = base;
    for (int i = 1; i < chain->levelCount; i++) halveImage(chain->levels[i - 1], &chain->levels[i]);
    // Each level must be the size the board computes for it, or the texels would not line up.
    for (int i = 0; i < chain->levelCount; i++) {
        int w = 0, h = 0;
        if (!mipLevelSize(chain->largeLod + i, chain->aspect, &w, &h)) return false;
        if (w != chain->levels[i].width || h != chain->levels[i].height) return false;
    }
    return true;
}
