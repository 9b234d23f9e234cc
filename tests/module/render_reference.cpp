// Plain-way reference of patch drawing: triangle order, point placement and texture coordinates.
#include "render_reference.h"

#include <string.h>

#include "render/vertex_projection.h"
#include "scene/angle_tables.h"

// Works out patch triangles independently of the drawing code: which points form each one, where a
// point lies at a given spin, and the finished screen vertices. The last step borrows the shared
// triVerts, because projectTriangle works on it in place, and puts the old contents back.
void referenceTriangles(ReferenceTriangle triangles[TRIANGLES_PER_PATCH])
{
    int n = 0;
    for (int j = 0; j < 6; j++) {
        // Point 0 is the pole and each column has six points after it: for j = 5, L(0) is 31 and
        // R(5) is 42.
        auto L = [j](int r) { return 1 + 6 * j + r; };
        auto R = [j](int r) { return 1 + 6 * (j + 1) + r; };
        triangles[n++] = {{0, R(0), L(0)}, poleTriangle};
        for (int r = 0; r < 5; r++)
            triangles[n++] = {{L(r), R(r), R(r + 1)}, firstKind};
        for (int r = 0; r < 5; r++)
            triangles[n++] = {{L(r), R(r + 1), L(r + 1)}, secondKind};
    }
}

void referencePlace(GrVertex& vertex, const SpherePatch& patch, int index, int spin)
{
    const PatchPoint& p = patch[index];
    if (index == 0) {
        vertex.x = 0.0f;
        vertex.y = p.radius;
        vertex.z = 0.0f;
        return;
    }
    // In C++ the remainder keeps the sign, so -30 stays -30 until 360 is added, giving 330; 345 +
    // 15 gives 0.
    int a = ((p.azimuth + spin) % 360 + 360) % 360;
    int e = (p.elevation % 360 + 360) % 360;
    float h = cosTable[e] * p.radius;
    vertex.x = cosTable[a] * h;
    vertex.y = sinTable[e] * p.radius;
    vertex.z = -(sinTable[a] * h);
}

void referenceScreenTriangle(const SpherePatch& patch, int spin, const ReferenceTriangle& triangle, GrVertex out[3])
{
    static const float s[3][3] = {{0, 256, 256}, {0, 256, 256}, {0, 256, 0}};
    static const float t[3][3] = {{0, 0, 256}, {0, 0, 256}, {0, 256, 256}};
    GrVertex saved[3];
    memcpy(saved, triVerts, sizeof saved);
    // Clearing keeps leftovers in the unset fields from reaching the bitwise comparison.
    memset(triVerts, 0, sizeof saved);
    for (int v = 0; v < 3; v++)
        referencePlace(triVerts[v], patch, triangle.point[v], spin);
    projectTriangle();
    for (int v = 0; v < 3; v++) {
        out[v] = triVerts[v];
        out[v].a = 255.0f;
        out[v].oow = 1.0f;
        out[v].tmuvtx[0].sow = s[triangle.kind][v];
        out[v].tmuvtx[0].tow = t[triangle.kind][v];
    }
    memcpy(triVerts, saved, sizeof saved);
}

// Comparing bytes makes 0.0 and -0.0 different, which == would not.
bool sameVertex(const GrVertex& a, const GrVertex& b) { return memcmp(&a, &b, sizeof a) == 0; }
