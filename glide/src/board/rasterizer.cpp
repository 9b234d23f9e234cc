// The rasterizer: turns a set-up triangle into spans with the board's coverage rule, in exact
// integer arithmetic on the 12.4 vertices, clipped to the screen.
//
// Fill rule: a pixel is drawn when its centre (x + 0.5, y + 0.5) lies inside the triangle. A
// centre exactly on an edge counts for the triangle whose inside lies to its right (the left
// edge is inclusive, the right exclusive) and, on a horizontal edge, for the triangle above it
// in y (the edge with the smaller y, the "top" in the rasterizer's own order, is inclusive).
// Two triangles sharing an edge therefore never both draw, nor both skip, a pixel on it.
#include "board_state.h"

// ceil(n / d) for d > 0, exact for negative n too.
static int64_t ceilDiv(int64_t n, int64_t d)
{
    int64_t q = n / d;
    return (n % d != 0 && n > 0) ? q + 1 : q;
}

// One edge walked row by row: holds the first pixel whose centre lies at or right of the edge
// at the current row's centre, as ceil(N / D) with N = q*D - r, 0 <= r < D, so that stepping a
// row needs no division.
struct EdgeWalker {
    int64_t q, r;         // current pixel and remainder
    int64_t stepQ, stepR; // per row
    int64_t d;            // 16 * (yb - ya), in 1/256 pixel
};

// The edge (xa, ya) -> (xb, yb), ya < yb, in 12.4, started at row `row`. Its x at the row
// centre cy = 16 row + 8 is xa + (xb - xa)(cy - ya)/(yb - ya); the first pixel centre at or
// right of it, 16 px + 8 >= x, is px = ceil((x - 8) / 16).
static EdgeWalker startEdge(int32_t xa, int32_t ya, int32_t xb, int32_t yb, int row)
{
    int64_t dy = yb - ya, dx = xb - xa;
    int64_t cy = 16 * (int64_t)row + 8;
    int64_t n = (int64_t)xa * dy + dx * (cy - ya) - 8 * dy; // 16*dy times (x - 8) at this row
    EdgeWalker e;
    e.d = 16 * dy;
    e.q = ceilDiv(n, e.d);
    e.r = e.q * e.d - n;
    int64_t step = 16 * dx; // N grows by 16 dx a row
    e.stepQ = ceilDiv(step, e.d);
    e.stepR = e.stepQ * e.d - step;
    return e;
}

// Without a branch: whether the remainder passes d changes from row to row with the edge's
// slope, which a predictor cannot follow.
static inline void stepEdge(EdgeWalker& e)
{
    e.q += e.stepQ;
    e.r += e.stepR;
    int64_t past = e.r >= e.d;
    e.r -= e.d & -past;
    e.q -= past;
}

// Rows whose centre 16 row + 8 lies in [ya, yb): the top edge is inclusive, the bottom not.
static int firstRowAtOrAbove(int32_t y16) { return (int)ceilDiv((int64_t)y16 - 8, 16); }

static int clampInt(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Draws the rows [rowBegin, rowEnd) between two edges, the left one inclusive.
static void walkRows(DrawTarget& target, const TriangleSetup& tri, SpanDrawer drawSpan, EdgeWalker& leftEdge,
                     EdgeWalker& rightEdge, int rowBegin, int rowEnd)
{
    EdgeWalker left = leftEdge, right = rightEdge; // held in registers while the rows are walked
    for (int y = rowBegin; y < rowEnd; y++) {
        int x0 = (int)(left.q < 0 ? 0 : left.q > screenWidth ? screenWidth : left.q);
        int x1 = (int)(right.q < 0 ? 0 : right.q > screenWidth ? screenWidth : right.q);
        if (x0 < x1) drawSpan(target, tri, y, x0, x1);
        stepEdge(left);
        stepEdge(right);
    }
    leftEdge = left;
    rightEdge = right;
}

void rasterizeTriangle(DrawTarget& target, const TriangleSetup& tri, SpanDrawer drawSpan)
{
    const int32_t* x = tri.x16;
    const int32_t* y = tri.y16;
    // The middle vertex lies right of the long edge (0 -> 2) when this cross product is > 0.
    int64_t cross = (int64_t)(x[1] - x[0]) * (y[2] - y[0]) - (int64_t)(x[2] - x[0]) * (y[1] - y[0]);
    if (cross == 0) return;
    bool middleOnRight = cross > 0;

    int top = clampInt(firstRowAtOrAbove(y[0]), 0, screenHeight);
    int middle = clampInt(firstRowAtOrAbove(y[1]), 0, screenHeight);
    int bottom = clampInt(firstRowAtOrAbove(y[2]), 0, screenHeight);
    if (top >= bottom) return;

    EdgeWalker longEdge = startEdge(x[0], y[0], x[2], y[2], top);
    if (top < middle) {
        EdgeWalker shortEdge = startEdge(x[0], y[0], x[1], y[1], top);
        if (middleOnRight) walkRows(target, tri, drawSpan, longEdge, shortEdge, top, middle);
        else walkRows(target, tri, drawSpan, shortEdge, longEdge, top, middle);
    }
    int lowerStart = middle > top ? middle : top;
    if (lowerStart < bottom) {
        // Rows from here on have their centre at or past y[1], so y[2] > y[1] and the edge is
        // well defined. The long edge has already been stepped to lowerStart.
        EdgeWalker shortEdge = startEdge(x[1], y[1], x[2], y[2], lowerStart);
        if (middleOnRight) walkRows(target, tri, drawSpan, longEdge, shortEdge, lowerStart, bottom);
        else walkRows(target, tri, drawSpan, shortEdge, longEdge, lowerStart, bottom);
    }
}
