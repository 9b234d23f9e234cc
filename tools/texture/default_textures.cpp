// The module's own two textures, drawn from formulas: "tripper" rings and stripes for the sphere, tiling clouds for the backdrop.
#include <math.h>

#include "stb_perlin.h"
#include "texture_tool.h"

static const double twoPi = 6.283185307179586;
static const int side = 256;

static uint32_t channel(double v)
{
    long c = lround(v * 255.0);
    return c < 0 ? 0u : c > 255 ? 255u : (uint32_t)c;
}

static uint32_t opaque(double r, double g, double b) { return 0xFF000000u | channel(r) << 16 | channel(g) << 8 | channel(b); }

// Hue 0..1 around the colour wheel at full saturation and the given value.
static void hsv(double hue, double saturation, double value, double rgb[3])
{
    double h = (hue - floor(hue)) * 6.0;
    int sector = (int)h % 6;
    double f = h - floor(h);
    double p = value * (1 - saturation), q = value * (1 - saturation * f), t = value * (1 - saturation * (1 - f));
    const double table[6][3] = {{value, t, p}, {q, value, p}, {p, value, t}, {p, q, value}, {t, p, value}, {value, p, q}};
    for (int k = 0; k < 3; k++) rgb[k] = table[sector][k];
}

// Every term has whole frequencies in u and v, so the pattern repeats at the texture's edges
// and neighbouring cells of a sphere patch meet without a seam.
static void tripperAt(double u, double v, double rgb[3])
{
    double tu = twoPi * u, tv = twoPi * v;
    double rings = cos(tu) + cos(tv);  // -2 at the centre, rings out to the corners
    double twist = 0.5 * sin(tu + tv) + 0.3 * sin(2 * tu - tv);
    double hue = 0.75 * rings + 0.35 * twist + 0.25 * sin(3 * tu) * cos(2 * tv);
    double bands = 0.5 + 0.5 * cos(twoPi * (3 * rings + twist));
    double stripes = 0.5 + 0.5 * sin(twoPi * 8 * (u + v) + 2 * rings);
    double value = 0.35 + 0.65 * (0.6 * bands + 0.4 * stripes);
    hsv(hue, 0.85 + 0.15 * bands, value, rgb);
}

void makeTripperImage(Image* out)
{
    out->width = side;
    out->height = side;
    out->argb.assign((size_t)side * side, 0);
    for (int y = 0; y < side; y++) {
        for (int x = 0; x < side; x++) {
            // 2x2 samples a texel keep the narrow bands from stair-stepping.
            double sum[3] = {0, 0, 0};
            for (int s = 0; s < 4; s++) {
                double rgb[3];
                tripperAt((x + 0.25 + 0.5 * (s & 1)) / side, (y + 0.25 + 0.5 * (s >> 1)) / side, rgb);
                for (int k = 0; k < 3; k++) sum[k] += rgb[k] / 4;
            }
            out->argb[(size_t)y * side + (size_t)x] = opaque(sum[0], sum[1], sum[2]);
        }
    }
}

// Fractal noise that wraps at the texture's edges: each octave's lattice repeats `frequency`
// times across the texture.
static double wrappedFbm(double u, double v, int baseFrequency, int octaves, double z)
{
    double sum = 0, amplitude = 1;
    int frequency = baseFrequency;
    for (int o = 0; o < octaves && frequency <= 256; o++) {
        sum += amplitude * stb_perlin_noise3((float)(u * frequency), (float)(v * frequency), (float)(z + 0.37 * o), frequency,
                                             frequency, 0);
        amplitude *= 0.5;
        frequency *= 2;
    }
    return sum;
}

static double smoothStep(double edge0, double edge1, double x)
{
    double t = (x - edge0) / (edge1 - edge0);
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    return t * t * (3 - 2 * t);
}

void makeCloudsImage(Image* out)
{
    out->width = side;
    out->height = side;
    out->argb.assign((size_t)side * side, 0);
    for (int y = 0; y < side; y++) {
        for (int x = 0; x < side; x++) {
            double u = (double)x / side, v = (double)y / side;
            double cover = smoothStep(-0.08, 0.42, wrappedFbm(u, v, 4, 6, 0.5));
            double light = 0.80 + 0.20 * wrappedFbm(u, v, 8, 4, 7.25);
            double haze = 0.5 + 0.5 * wrappedFbm(u, v, 2, 2, 13.5);
            double sky[3] = {0.24 + 0.18 * haze, 0.45 + 0.18 * haze, 0.82 + 0.12 * haze};
            double cloud[3] = {light, light, light * 0.98 + 0.02};
            double rgb[3];
            for (int k = 0; k < 3; k++) rgb[k] = sky[k] + (cloud[k] - sky[k]) * cover;
            out->argb[(size_t)y * side + (size_t)x] = opaque(rgb[0], rgb[1], rgb[2]);
        }
    }
}
