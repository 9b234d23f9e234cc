// Perspective projection of triVerts from model space to screen pixels, and the nudging of shared pixels.
#include "render/vertex_projection.h"

#include <stdint.h>

GrVertex triVerts[3];

// The eye sits on the z axis at -350, looking towards +z.
static const float eyeDistance = 350.0f;

static void clampDepth(GrVertex& vertex)
{
    // Keeps the divisor at least 1 and keeps points off the eye's plane; exactly 0 stays.
    float z = vertex.z;
    if (z < 0.0f) {
        if (z + eyeDistance < 1.0f)
            z = -349.0f;
        if (z > -1.0f)
            z = -1.0f;
    } else if (z > 0.0f && z < 1.0f) {
        z = 1.0f;
    }
    vertex.z = z;
}

static void projectVertex(GrVertex& vertex)
{
    // Each axis scales by the display's own extent, 640 across and 480 up.
    float depth = vertex.z + eyeDistance;
    vertex.x = 320.0f + 640.0f * vertex.x / depth;
    vertex.y = 240.0f + 480.0f * vertex.y / depth;
}

static int32_t wholePixel(float coordinate)
{
    // Truncated toward zero. Values beyond the 32-bit range cannot come from a sphere point,
    // but must not make the conversion undefined; they all count as one far-away pixel.
    if (coordinate > -2147483520.0f && coordinate < 2147483520.0f)
        return (int32_t)coordinate;
    return INT32_MIN;
}

static bool samePixel(const GrVertex& first, const GrVertex& second)
{
    return wholePixel(first.x) == wholePixel(second.x) && wholePixel(first.y) == wholePixel(second.y);
}

static void nudgePass(float step)
{
    // Each test sees the moves of the ones before it; only x moves, and vertex 2 never does.
    if (samePixel(triVerts[0], triVerts[1]))
        triVerts[0].x += step;
    if (samePixel(triVerts[0], triVerts[2]))
        triVerts[0].x += step;
    if (samePixel(triVerts[1], triVerts[2]))
        triVerts[1].x += step;
}

void projectTriangle(void)
{
    for (int i = 0; i < 3; i++) {
        clampDepth(triVerts[i]);
        projectVertex(triVerts[i]);
    }
    // Vertices on one whole pixel are pushed apart sideways, 2 then 4 then 4 pixels.
    nudgePass(2.0f);
    nudgePass(4.0f);
    nudgePass(4.0f);
}
