// What a drawn patch should look like, worked out the plain way for comparison with what reaches Glide.
#pragma once

#include "glide2x.h"
#include "scene/sphere_patches.h"

#define TRIANGLES_PER_PATCH 66

typedef enum TriangleKind { poleTriangle, firstKind, secondKind } TriangleKind;

typedef struct ReferenceTriangle {
    int point[3];
    TriangleKind kind;
} ReferenceTriangle;

// The 66 triangles of a patch in drawing order: for each column pair the pole triangle, five
// of the first kind, five of the second.
void referenceTriangles(ReferenceTriangle triangles[TRIANGLES_PER_PATCH]);

// A point placed in model space at the given spin, the angle reduced by a modulo.
void referencePlace(GrVertex& vertex, const SpherePatch& patch, int index, int spin);

// The three screen vertices the triangle should reach Glide with: placed by referencePlace,
// projected by the module's projectTriangle, with the texture coordinates of its kind.
void referenceScreenTriangle(const SpherePatch& patch, int spin, const ReferenceTriangle& triangle, GrVertex out[3]);

// Every field compared bit for bit.
bool sameVertex(const GrVertex& a, const GrVertex& b);
