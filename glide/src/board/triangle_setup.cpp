// Triangle setup: culling on the area of the vertices as passed, snapping to 12.4, and the
// parameter planes (s/w, t/w, 1/w, colour) with the per-triangle level of detail.
#include <math.h>

#include "board_state.h"

// The vertex registers are 12.4 signed (-2048 .. 2047.9375 pixels); a float write is truncated
// toward zero to 1/16 pixel. Coordinates beyond the register are pinned to its ends.
static int32_t snapTo12_4(float v)
{
    if (v < -2048.0f) v = -2048.0f;
    if (v > 2047.9375f) v = 2047.9375f;
    return (int32_t)(v * 16.0f); // 12.4 screen coordinate
}

// Fixed point with `fracBits` fraction bits, rounded half away from zero, pinned to +-2^46 so
// that stepping across the screen (at most 2^12 steps in x and y) stays far inside 64 bits.
// Rounded by hand rather than by a library call (seven planes a triangle): below 2^46 the
// fraction scaled - trunc(scaled) is exact in a double, so this is llround's result.
static int64_t toFixed(double v, int fracBits)
{
    const double limit = 70368744177664.0; // 2^46
    double scaled = v * (double)(1ll << fracBits);
    if (!(scaled > -limit)) scaled = -limit; // NaN lands here too
    if (scaled > limit) scaled = limit;
    int64_t whole = (int64_t)scaled; // toward zero
    double fraction = scaled - (double)whole;
    if (fraction >= 0.5) whole++;
    if (fraction <= -0.5) whole--;
    return whole;
}

static bool isFiniteVertex(const GrVertex* v)
{
    return isfinite(v->x) && isfinite(v->y);
}

// A plane through three values, as gradients over the snapped positions and the value at the
// reference point (the centre of vertex A's pixel).
struct Plane {
    double atRef, dx, dy;
};

static Plane planeOf(const double px[3], const double py[3], const double value[3], double refX, double refY)
{
    double e1x = px[1] - px[0], e1y = py[1] - py[0];
    double e2x = px[2] - px[0], e2y = py[2] - py[0];
    double det = e1x * e2y - e2x * e1y; // nonzero: checked by the caller
    double d1 = value[1] - value[0], d2 = value[2] - value[0];
    Plane p;
    p.dx = (d1 * e2y - d2 * e1y) / det;
    p.dy = (d2 * e1x - d1 * e2x) / det;
    p.atRef = value[0] + p.dx * (refX - px[0]) + p.dy * (refY - py[0]);
    return p;
}

static void setPlane(const Plane& p, int fracBits, int64_t* start, int64_t* dx, int64_t* dy)
{
    *start = toFixed(p.atRef, fracBits);
    *dx = toFixed(p.dx, fracBits);
    *dy = toFixed(p.dy, fracBits);
}

// lodbase = 0.5 log2(max(dS/dx^2 + dT/dx^2, dS/dy^2 + dT/dy^2)) in 8.8 levels, from the fixed
// gradients the iterators step by, so both span drawers see the same value.
static int lodBaseOf(const TriangleSetup& t)
{
    const double unit = 1.0 / (double)(1 << 18);
    double sx = (double)t.dSowDx * unit, tx = (double)t.dTowDx * unit;
    double sy = (double)t.dSowDy * unit, ty = (double)t.dTowDy * unit;
    double mx = sx * sx + tx * tx, my = sy * sy + ty * ty;
    double m = mx > my ? mx : my;
    if (m <= 0.0) return -(64 << 8); // no texture change at all: as magnified as it gets
    double lod = 0.5 * log2(m);
    if (lod < -64.0) lod = -64.0;
    if (lod > 64.0) lod = 64.0;
    // floor(lod * 256) within +-2^14: truncate, then step down for a negative fraction.
    double scaled = lod * 256.0;
    int lod8 = (int)scaled;
    return (double)lod8 > scaled ? lod8 - 1 : lod8;
}

// Area on the vertices in the order passed: > 0 is counter-clockwise on a lower-left-origin
// screen. Computed in double: float products are exact there, so the sign is exact.
static double cullArea(const GrVertex* a, const GrVertex* b, const GrVertex* c)
{
    double xa = a->x, ya = a->y, xb = b->x, yb = b->y, xc = c->x, yc = c->y;
    return (xa - xb) * (yb - yc) - (xb - xc) * (ya - yb);
}

static bool culled(int cullMode, double area)
{
    if (area == 0.0) return true; // zero area draws nothing, whatever the mode
    if (cullMode == GR_CULL_POSITIVE) return area > 0.0;
    if (cullMode == GR_CULL_NEGATIVE) return area < 0.0;
    return false;
}

static bool setUpTriangle(const GrVertex* const v[3], TriangleSetup& t)
{
    int32_t x16[3], y16[3];
    for (int i = 0; i < 3; i++) {
        x16[i] = snapTo12_4(v[i]->x);
        y16[i] = snapTo12_4(v[i]->y);
    }
    double px[3], py[3];
    for (int i = 0; i < 3; i++) {
        px[i] = x16[i] / 16.0;
        py[i] = y16[i] / 16.0;
    }
    int64_t snappedArea = (int64_t)(x16[1] - x16[0]) * (y16[2] - y16[0]) - (int64_t)(x16[2] - x16[0]) * (y16[1] - y16[0]);
    if (snappedArea == 0) return false; // collapsed to a line at 1/16 pixel: covers no pixel centre

    // Parameters start at vertex A and are moved to the centre of A's pixel (subpixel
    // correction, which Glide always turns on), then stepped a whole pixel at a time.
    t.refX = x16[0] >> 4;
    t.refY = y16[0] >> 4;
    double refX = t.refX + 0.5, refY = t.refY + 0.5;
    double oow[3], sow[3], tow[3];
    for (int i = 0; i < 3; i++) {
        oow[i] = v[i]->oow;
        sow[i] = v[i]->tmuvtx[0].sow;
        tow[i] = v[i]->tmuvtx[0].tow;
    }
    setPlane(planeOf(px, py, sow, refX, refY), 18, &t.sow, &t.dSowDx, &t.dSowDy);
    setPlane(planeOf(px, py, tow, refX, refY), 18, &t.tow, &t.dTowDx, &t.dTowDy);
    setPlane(planeOf(px, py, oow, refX, refY), 30, &t.oow, &t.dOowDx, &t.dOowDy);
    for (int c = 0; c < 4; c++) {
        double value[3];
        for (int i = 0; i < 3; i++) value[i] = c == 0 ? v[i]->r : c == 1 ? v[i]->g : c == 2 ? v[i]->b : v[i]->a;
        setPlane(planeOf(px, py, value, refX, refY), 12, &t.rgba[c], &t.dRgbaDx[c], &t.dRgbaDy[c]);
    }
    t.flatW = v[0]->oow == 1.0f && v[1]->oow == 1.0f && v[2]->oow == 1.0f;
    if (t.flatW) {
        t.oow = 1ll << 30;
        t.dOowDx = 0;
        t.dOowDy = 0;
    }
    t.lodBase8 = lodBaseOf(t);

    // The rasterizer walks from the lowest y up.
    int order[3] = {0, 1, 2};
    if (y16[order[1]] < y16[order[0]]) { int s = order[0]; order[0] = order[1]; order[1] = s; }
    if (y16[order[2]] < y16[order[1]]) { int s = order[1]; order[1] = order[2]; order[2] = s; }
    if (y16[order[1]] < y16[order[0]]) { int s = order[0]; order[0] = order[1]; order[1] = s; }
    for (int i = 0; i < 3; i++) {
        t.x16[i] = x16[order[i]];
        t.y16[i] = y16[order[i]];
    }
    return true;
}

// A vertex position that is not a number draws nothing, nor does a triangle the cull mode drops.
bool triangleDraws(const BoardRegs& st, const GrVertex* a, const GrVertex* b, const GrVertex* c)
{
    if (!isFiniteVertex(a) || !isFiniteVertex(b) || !isFiniteVertex(c)) return false;
    return !culled(st.cullMode, cullArea(a, b, c));
}

bool setUpForTarget(DrawTarget& target, const GrVertex* a, const GrVertex* b, const GrVertex* c, TriangleSetup& setup,
                    SpanDrawer* draw)
{
    if (!triangleDraws(*target.regs, a, b, c)) return false;
    const GrVertex* v[3] = {a, b, c};
    if (!setUpTriangle(v, setup)) return false;
    setup.serial = ++target.serial;
    *draw = fastPathAllowed() && fastSpanApplies(*target.regs, setup) ? drawSpanFast : drawSpanGeneric;
    return true;
}

void drawTriangle(DrawTarget& target, const GrVertex* a, const GrVertex* b, const GrVertex* c)
{
    TriangleSetup setup; // one triangle at a time, as the hardware's setup unit
    SpanDrawer draw;
    if (setUpForTarget(target, a, b, c, setup, &draw)) rasterizeTriangle(target, setup, draw);
}

// Drawn at once by the host thread, or recorded for a worker in frame-parallel mode.
extern "C" void FX_CALL grDrawTriangle(const GrVertex* a, const GrVertex* b, const GrVertex* c)
{
    if (!displayIsOpen() || a == nullptr || b == nullptr || c == nullptr) return;
    if (!triangleDraws(regs, a, b, c)) return; // nothing to record either
    if (recordTriangle(a, b, c)) return;
    DrawTarget& target = hostTarget();
    drawTriangle(target, a, b, c);
    flushCounters(target);
}

// A fan: (v0, v[i], v[i+1]) for i = 1 .. n-2, each culled on its own.
extern "C" void FX_CALL grDrawPolygonVertexList(int nVerts, const GrVertex vlist[])
{
    if (vlist == nullptr) return;
    for (int i = 1; i + 1 < nVerts; i++) grDrawTriangle(&vlist[0], &vlist[i], &vlist[i + 1]);
}
