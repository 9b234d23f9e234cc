// Colour tables fitted to an image: a 256-colour palette by median cut and k-means in OKLab, and an NCC (YIQ) table by k-means and least squares.
#include <math.h>
#include <string.h>

#include <algorithm>

#include "g3df_file.h"
#include "texel_formats.h"
#include "texture_tool.h"

static float linearChannel(uint32_t c8)
{
    float c = (float)c8 / 255.0f;
    return c <= 0.04045f ? c / 12.92f : powf((c + 0.055f) / 1.055f, 2.4f);
}

// Ignores the top byte. Each row of the first matrix sums to about 1, so white gives l = m = s = 1
// and a result near (1, 0, 0); greys differ only in lab[0].
void okLabOf(uint32_t argb, float lab[3])
{
    float r = linearChannel((argb >> 16) & 0xFF), g = linearChannel((argb >> 8) & 0xFF), b = linearChannel(argb & 0xFF);
    float l = cbrtf(0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b);
    float m = cbrtf(0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b);
    float s = cbrtf(0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b);
    lab[0] = 0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s;
    lab[1] = 1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s;
    lab[2] = 0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s;
}

// Left squared, without a root: the order of distances is the same, and callers only compare them.
static float labDistance(const float* a, const float* b)
{
    float d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
    return d0 * d0 + d1 * d1 + d2 * d2;
}

// Needs at least one entry, since entry 0 is read before the loop. On a tie the lowest index wins,
// which keeps results repeatable.
int nearestColour(const float lab[3], const float* labs, int count)
{
    int best = 0;
    float bestDistance = labDistance(lab, labs);
    for (int i = 1; i < count; i++) {
        float d = labDistance(lab, labs + 3 * i);
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

// One distinct colour of the image and how often it occurs.
struct ColourCount {
    uint32_t rgb;
    uint32_t count;
    float lab[3];
};

// Sorting brings equal colours together, so each run becomes one entry. Pixels 0xFF102030 and
// 0x80102030 merge into 0x102030 with count 2. The result ascends by rgb and is empty for an empty
// image.
static std::vector<ColourCount> distinctColours(const std::vector<uint32_t>& pixels)
{
    std::vector<uint32_t> sorted(pixels.size());
    for (size_t i = 0; i < pixels.size(); i++) sorted[i] = pixels[i] & 0x00FFFFFFu;
    std::sort(sorted.begin(), sorted.end());
    std::vector<ColourCount> colours;
    for (size_t i = 0; i < sorted.size();) {
        size_t j = i;
        while (j < sorted.size() && sorted[j] == sorted[i]) j++;
        ColourCount c = {sorted[i], (uint32_t)(j - i), {0, 0, 0}};
        okLabOf(c.rgb, c.lab);
        colours.push_back(c);
        i = j;
    }
    return colours;
}

// A run [begin, end) of the colour list: one box of the median cut.
struct ColourBox {
    size_t begin, end;
    double error;  // count-weighted squared distance from the box's mean
    int axis;      // the OKLab axis of widest spread
};

// Gets each axis's spread in one pass as the weighted sum of squares less the squared sum over the
// total. Values 0 and 1 with counts 1 and 3 give 3 - 9/4 = 0.75. The box must not be empty, or the
// total is 0.
static void measureBox(const std::vector<ColourCount>& colours, ColourBox* box)
{
    double total = 0, sum[3] = {0, 0, 0}, sumSq[3] = {0, 0, 0};
    for (size_t i = box->begin; i < box->end; i++) {
        double w = colours[i].count;
        total += w;
        for (int k = 0; k < 3; k++) {
            sum[k] += w * colours[i].lab[k];
            sumSq[k] += w * colours[i].lab[k] * colours[i].lab[k];
        }
    }
    box->error = 0;
    box->axis = 0;
    // Starts below zero so that an axis is picked even when the spreads are all 0.
    double widest = -1;
    for (int k = 0; k < 3; k++) {
        double spread = sumSq[k] - sum[k] * sum[k] / total;
        box->error += spread;
        if (spread > widest) {
            widest = spread;
            box->axis = k;
        }
    }
    // One colour has no error, but rounding could leave a trace above 0 and get the box chosen for
    // a split it cannot make.
    if (box->end - box->begin < 2) box->error = 0;
}

// Splits the box at the count-weighted median of its widest axis; false if it cannot split.
static bool splitBox(std::vector<ColourCount>& colours, ColourBox* box, ColourBox* upper)
{
    int axis = box->axis;
    // Ties broken by the colour itself, so that every run gives the same palette.
    std::sort(colours.begin() + (long)box->begin, colours.begin() + (long)box->end,
              [axis](const ColourCount& a, const ColourCount& b) {
                  return a.lab[axis] != b.lab[axis] ? a.lab[axis] < b.lab[axis] : a.rgb < b.rgb;
              });
    double total = 0;
    for (size_t i = box->begin; i < box->end; i++) total += colours[i].count;
    double running = 0;
    size_t cut = box->begin + 1;
    // Stops one short of the end so that the upper half keeps a colour. Counts 5, 1, 1, 1 total 8;
    // the running sum reaches 5 at once, past 4, so the cut falls after the first colour.
    for (size_t i = box->begin; i < box->end - 1; i++) {
        running += colours[i].count;
        cut = i + 1;
        if (running >= total / 2) break;
    }
    if (cut <= box->begin || cut >= box->end) return false;
    *upper = ColourBox{cut, box->end, 0, 0};
    // The upper box took the old end just above, so the end may shrink only now. Both halves are
    // then measured again, because their error and axis are stale.
    box->end = cut;
    measureBox(colours, box);
    measureBox(colours, upper);
    return true;
}

// Rounds to nearest and clamps to a byte. The count must be above 0; callers check it or pass a
// box that holds colours.
static uint32_t meanColour(const double sum[3], double count)
{
    uint32_t c[3];
    for (int k = 0; k < 3; k++) c[k] = (uint32_t)std::min(255.0, std::max(0.0, floor(sum[k] / count + 0.5)));
    return c[0] << 16 | c[1] << 8 | c[2];
}

void fitPalette(const std::vector<uint32_t>& pixels, uint32_t palette[256])
{
    // Entries beyond the colours found stay 0.
    memset(palette, 0, 256 * sizeof palette[0]);
    std::vector<ColourCount> colours = distinctColours(pixels);
    if (colours.empty()) return;
    // Few enough colours are kept exactly.
    if (colours.size() <= 256) {
        for (size_t i = 0; i < colours.size(); i++) palette[i] = colours[i].rgb;
        return;
    }
    std::vector<ColourBox> boxes = {ColourBox{0, colours.size(), 0, 0}};
    measureBox(colours, &boxes[0]);
    while (boxes.size() < 256) {
        size_t worst = 0;
        for (size_t i = 1; i < boxes.size(); i++) {
            if (boxes[i].error > boxes[worst].error) worst = i;
        }
        // The worst box has no error left, so further splits would gain nothing and the palette
        // stays shorter than 256.
        if (boxes[worst].error <= 0) break;
        ColourBox upper;
        if (!splitBox(colours, &boxes[worst], &upper)) {
            // Takes the box out of the running; otherwise the loop would pick it again forever.
            boxes[worst].error = 0;
            continue;
        }
        boxes.push_back(upper);
    }
    int count = (int)boxes.size();
    std::vector<float> labs(3 * 256);
    for (int b = 0; b < count; b++) {
        double sum[3] = {0, 0, 0}, n = 0;
        for (size_t i = boxes[b].begin; i < boxes[b].end; i++) {
            // The mean is taken over stored RGB bytes, though the boxes were cut in OKLab. The
            // shift 16 - 8 * k picks red, green and blue in turn.
            for (int k = 0; k < 3; k++) sum[k] += (double)colours[i].count * ((colours[i].rgb >> (16 - 8 * k)) & 0xFF);
            n += colours[i].count;
        }
        palette[b] = meanColour(sum, n);
    }
    // Lloyd's refinement: each colour to its nearest entry, each entry to the mean of its colours.
    for (int round = 0; round < 6; round++) {
        // The entries moved in the last round, so their OKLab values must be recomputed before
        // colours are assigned.
        for (int b = 0; b < count; b++) okLabOf(palette[b], &labs[3 * b]);
        std::vector<double> sums(3 * 256, 0.0), counts(256, 0.0);
        for (const ColourCount& c : colours) {
            int b = nearestColour(c.lab, labs.data(), count);
            for (int k = 0; k < 3; k++) sums[3 * b + k] += (double)c.count * ((c.rgb >> (16 - 8 * k)) & 0xFF);
            counts[b] += c.count;
        }
        for (int b = 0; b < count; b++) {
            // An entry that attracted no colour keeps its value, which also avoids a division by
            // zero.
            if (counts[b] > 0) palette[b] = meanColour(&sums[3 * b], counts[b]);
        }
    }
}

// k levels of one variable by 1-D k-means, started at the quantiles.
static void fitLevels(std::vector<float> values, int k, float* levels)
{
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    // Starts at the middle of k equal shares: with k = 4 and n = 100 the indices are 12, 37, 62
    // and 87. The list must not be empty, since n - 1 would wrap.
    for (int j = 0; j < k; j++) levels[j] = values[std::min(n - 1, (size_t)((2 * j + 1) * n / (2 * (size_t)k)))];
    for (int round = 0; round < 12; round++) {
        // These sizes limit k to 16.
        double sum[16] = {}, count[16] = {};
        for (float v : values) {
            int best = 0;
            for (int j = 1; j < k; j++) {
                if (fabsf(v - levels[j]) < fabsf(v - levels[best])) best = j;
            }
            sum[best] += v;
            count[best] += 1;
        }
        for (int j = 0; j < k; j++) {
            if (count[j] > 0) levels[j] = (float)(sum[j] / count[j]);
        }
    }
}

// Clamps to -256..255 and keeps the low nine bits as two's complement: -3 becomes 0x1FD.
// signedNine reverses it, 0x1FD - 0x200 = -3.
static FxI16 nineBitPattern(double v)
{
    long r = lround(v);
    r = r < -256 ? -256 : r > 255 ? 255 : r;
    return (FxI16)(r & 0x1FF);
}

static FxU8 byteLevel(double v)
{
    long r = lround(v);
    return (FxU8)(r < 0 ? 0 : r > 255 ? 255 : r);
}

static int signedNine(FxI16 raw)
{
    int v = raw & 0x1FF;
    return (v & 0x100) ? v - 0x200 : v;
}

// Compares in stored RGB, not OKLab, against the 256 decoded codes. The starting distance of -1
// means none yet, and ties go to the lowest code.
int nearestCodeRgb(const uint32_t decoded[256], uint32_t rgb)
{
    int best = 0;
    long bestDistance = -1;
    for (int code = 0; code < 256; code++) {
        long d = 0;
        for (int k = 0; k < 3; k++) {
            long e = (long)((rgb >> (16 - 8 * k)) & 0xFF) - (long)((decoded[code] >> (16 - 8 * k)) & 0xFF);
            d += e * e;
        }
        if (bestDistance < 0 || d < bestDistance) {
            bestDistance = d;
            best = code;
        }
    }
    return best;
}

void fitNccTable(const std::vector<uint32_t>& pixels, GuNccTable* ncc)
{
    memset(ncc, 0, sizeof *ncc);
    if (pixels.empty()) return;
    std::vector<ColourCount> colours = distinctColours(pixels);
    std::vector<float> ys, is, qs;
    for (const ColourCount& c : colours) {
        float r = (float)((c.rgb >> 16) & 0xFF), g = (float)((c.rgb >> 8) & 0xFF), b = (float)(c.rgb & 0xFF);
        // fitLevels takes no weights, so a colour is repeated once for each of its pixels.
        for (uint32_t n = 0; n < c.count; n++) {
            ys.push_back(0.299f * r + 0.587f * g + 0.114f * b);
            is.push_back(0.596f * r - 0.274f * g - 0.322f * b);
            qs.push_back(0.211f * r - 0.523f * g + 0.312f * b);
        }
    }
    // The decode is a plain sum of 8-bit table values, so the fit works on the stored (sRGB)
    // values, not in linear light. I and Q start on the YIQ axes.
    float yLevels[16], iLevels[4], qLevels[4];
    fitLevels(ys, 16, yLevels);
    fitLevels(is, 4, iLevels);
    fitLevels(qs, 4, qLevels);
    static const float iAxis[3] = {0.956f, -0.272f, -1.106f}, qAxis[3] = {0.621f, -0.647f, 1.703f};
    double y[16], iv[4][3], qv[4][3];
    for (int j = 0; j < 16; j++) y[j] = yLevels[j];
    for (int j = 0; j < 4; j++) {
        for (int c = 0; c < 3; c++) {
            iv[j][c] = iLevels[j] * iAxis[c];
            qv[j][c] = qLevels[j] * qAxis[c];
        }
    }
    // Alternating least squares: with every colour coded, each Y level, I vector and Q vector
    // becomes the mean residual of the colours using it; then the colours are coded again.
    for (int round = 0; round < 4; round++) {
        for (int j = 0; j < 16; j++) ncc->yRGB[j] = byteLevel(y[j]);
        for (int j = 0; j < 4; j++) {
            for (int c = 0; c < 3; c++) {
                ncc->iRGB[j][c] = nineBitPattern(iv[j][c]);
                ncc->qRGB[j][c] = nineBitPattern(qv[j][c]);
            }
        }
        uint32_t decoded[256];
        uint8_t codes[256];
        for (int code = 0; code < 256; code++) codes[code] = (uint8_t)code;
        GuTexTable table;
        table.nccTable = *ncc;
        // Running the texel decoder over every code yields the colours the table really gives, so
        // the assignment below needs no decode formula of its own.
        decodeTexels(GR_TEXFMT_YIQ_422, codes, 256, &table, decoded);
        std::vector<uint8_t> assigned(colours.size());
        for (size_t i = 0; i < colours.size(); i++) assigned[i] = (uint8_t)nearestCodeRgb(decoded, colours[i].rgb);
        // The last round only writes the table and codes the colours; leaving here keeps the table
        // equal to the values solved in round 2.
        if (round == 3) break;
        // Solves Y, then I, then Q under the same codes, so that each step uses the parts just
        // updated.
        for (int step = 0; step < 3; step++) {
            double sumY[16] = {}, nY[16] = {}, sumI[4][3] = {}, nI[4] = {}, sumQ[4][3] = {}, nQ[4] = {};
            for (size_t i = 0; i < colours.size(); i++) {
                int code = assigned[i], yj = code >> 4, ij = (code >> 2) & 3, qj = code & 3;
                double w = colours[i].count;
                for (int c = 0; c < 3; c++) {
                    double t = (double)((colours[i].rgb >> (16 - 8 * c)) & 0xFF);
                    if (step == 0) sumY[yj] += w * (t - iv[ij][c] - qv[qj][c]);
                    if (step == 1) sumI[ij][c] += w * (t - y[yj] - qv[qj][c]);
                    if (step == 2) sumQ[qj][c] += w * (t - y[yj] - iv[ij][c]);
                }
                nY[yj] += 3 * w;
                nI[ij] += w;
                nQ[qj] += w;
            }
            for (int j = 0; j < 16; j++) {
                if (step == 0 && nY[j] > 0) y[j] = sumY[j] / nY[j];
            }
            for (int j = 0; j < 4; j++) {
                for (int c = 0; c < 3; c++) {
                    if (step == 1 && nI[j] > 0) iv[j][c] = sumI[j][c] / nI[j];
                    if (step == 2 && nQ[j] > 0) qv[j][c] = sumQ[j][c] / nQ[j];
                }
            }
            // Keep what the table can hold, so the next step sees the values the board will.
            for (int j = 0; j < 16; j++) y[j] = byteLevel(y[j]);
            for (int j = 0; j < 4; j++) {
                for (int c = 0; c < 3; c++) {
                    iv[j][c] = signedNine(nineBitPattern(iv[j][c]));
                    qv[j][c] = signedNine(nineBitPattern(qv[j][c]));
                }
            }
        }
    }
    // Packing comes after the loop so that it works from the final levels.
    g3dfPackNccTable(ncc);
}
