// The eight sphere patches built at rest: four base patches over the upper half and their mirrors below.
#include "scene/sphere_patches.h"

SpherePatch patchA;
SpherePatch patchB;
SpherePatch patchC;
SpherePatch patchD;
SpherePatch mirrorA;
SpherePatch mirrorB;
SpherePatch mirrorC;
SpherePatch mirrorD;

// How a base patch lays out its grid: azimuth of column 0 and its step, elevation of row 0 and its step.
typedef struct PatchLayout {
    int32_t firstAzimuth;
    int32_t azimuthStep;
    int32_t firstElevation;
    int32_t elevationStep;
} PatchLayout;

// The direction in which columns and rows run decides every triangle's turning sense, and the
// frame's cull modes rest on it: these orders must change together with the frame's groups.
static const PatchLayout layoutA = {0, 15, 75, -15};
static const PatchLayout layoutB = {270, 15, 105, 15};
static const PatchLayout layoutC = {270, -15, 105, 15};
static const PatchLayout layoutD = {180, -15, 75, -15};

static void buildBasePatch(SpherePatch& patch, const PatchLayout& layout)
{
    patch[0] = {90, 0, REST_RADIUS};
    for (int column = 0; column < PATCH_COLUMNS; column++) {
        int32_t azimuth = layout.firstAzimuth + layout.azimuthStep * column;
        // patchB's last column is the direction 360, stored as 0 to keep every azimuth below 360.
        if (azimuth == 360)
            azimuth = 0;
        for (int row = 0; row < PATCH_ROWS; row++) {
            int32_t elevation = layout.firstElevation + layout.elevationStep * row;
            patch[1 + PATCH_ROWS * column + row] = {elevation, azimuth, REST_RADIUS};
        }
    }
}

static void buildMirror(SpherePatch& mirror, const SpherePatch& base)
{
    for (int i = 0; i < PATCH_POINTS; i++)
        mirror[i] = {base[i].elevation, base[i].azimuth, -base[i].radius};
}

void buildPatches(void)
{
    buildBasePatch(patchA, layoutA);
    buildBasePatch(patchB, layoutB);
    buildBasePatch(patchC, layoutC);
    buildBasePatch(patchD, layoutD);
    buildMirror(mirrorC, patchC);
    buildMirror(mirrorD, patchD);
    buildMirror(mirrorA, patchA);
    buildMirror(mirrorB, patchB);
}
