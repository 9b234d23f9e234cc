// The sphere model: points by elevation, azimuth and radius, and the eight patches that close the sphere.
#pragma once

#include <stdint.h>

typedef struct PatchPoint {
    int32_t elevation; // whole degrees above the equator; past 90 it goes on over the pole
    int32_t azimuth;   // whole degrees about the vertical axis, 0 to 359
    float radius;      // model units: 50 at rest, negative in the mirrors
} PatchPoint;

#define PATCH_COLUMNS 7
#define PATCH_ROWS 6
#define PATCH_POINTS (1 + PATCH_COLUMNS * PATCH_ROWS)

// Point 0 is the pole; point 1 + 6*column + row follows, column by column.
typedef PatchPoint SpherePatch[PATCH_POINTS];

#define REST_RADIUS 50.0f

extern SpherePatch patchA;
extern SpherePatch patchB;
extern SpherePatch patchC;
extern SpherePatch patchD;
extern SpherePatch mirrorA;
extern SpherePatch mirrorB;
extern SpherePatch mirrorC;
extern SpherePatch mirrorD;

void buildPatches(void);
