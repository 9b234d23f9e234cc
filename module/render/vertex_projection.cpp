// Perspective projection of triVerts from model space to screen pixels, and the nudging of shared pixels.
#include "render/vertex_projection.h"

#include <stdint.h>

GrVertex triVerts[3];

// The eye sits on the z axis at -350, looking towards +z.
static const float eyeDistance = 350.0f;

// The whole pixel each vertex's stored screen position truncates to. y never moves; x is
// truncated afresh after every move, so the pixel tests always read the values as they stand.
typedef struct TrianglePixels {
    int32_t pixelX[3];
    int32_t pixelY[3];
} TrianglePixels;

static float clampDepth(float z)
{
    // Keeps the divisor at least 1 and keeps points off the eye's plane; exactly 0 stays.
    if (z < 0.0f) {
        if (z + eyeDistance < 1.0f)
            z = -349.0f;
        if (z > -1.0f)
            z = -1.0f;
    } else if (z > 0.0f && z < 1.0f) {
        z = 1.0f;
    }
    return z;
}

static int32_t wholePixel(float coordinate)
{
    // Truncated toward zero. Values beyond the 32-bit range cannot come from a sphere point,
    // but must not make the conversion undefined; they all count as one far-away pixel.
    if (coordinate > -2147483520.0f && coordinate < 2147483520.0f)
        return (int32_t)coordinate;
    return INT32_MIN;
}

static bool samePixel(const TrianglePixels& pixels, int first, int second)
{
    return pixels.pixelX[first] == pixels.pixelX[second] && pixels.pixelY[first] == pixels.pixelY[second];
}

static void moveRight(TrianglePixels& pixels, int vertex, float step)
{
    triVerts[vertex].x += step;
    pixels.pixelX[vertex] = wholePixel(triVerts[vertex].x);
}

static void nudgePass(TrianglePixels& pixels, float step)
{
    // Each test sees the moves of the ones before it; only x moves, and vertex 2 never does.
    if (samePixel(pixels, 0, 1))
        moveRight(pixels, 0, step);
    if (samePixel(pixels, 0, 2))
        moveRight(pixels, 0, step);
    if (samePixel(pixels, 1, 2))
        moveRight(pixels, 1, step);
}

void projectTriangle(void)
{
    TrianglePixels pixels;
    for (int i = 0; i < 3; i++) {
        float z = clampDepth(triVerts[i].z);
        triVerts[i].z = z;
        // Each axis scales by the display's own extent, 640 across and 480 up.
        float depth = z + eyeDistance;
        float x = 320.0f + 640.0f * triVerts[i].x / depth;
        float y = 240.0f + 480.0f * triVerts[i].y / depth;
        triVerts[i].x = x;
        triVerts[i].y = y;
        pixels.pixelX[i] = wholePixel(x);
        pixels.pixelY[i] = wholePixel(y);
    }
    // Vertices on one whole pixel are pushed apart sideways, 2 then 4 then 4 pixels.
    nudgePass(pixels, 2.0f);
    nudgePass(pixels, 4.0f);
    nudgePass(pixels, 4.0f);
}
