// One sphere patch cut into 66 triangles: placed by table look-ups, projected and handed to Glide.
#include "render/patch_drawing.h"

#include "device/display_startup.h"
#include "glide2x.h"
#include "render/frame_pipeline.h"
#include "render/vertex_projection.h"
#include "scene/angle_tables.h"

// Texture coordinates of one triangle's three vertices: every cell between two columns and two
// rows carries the whole texture once.
typedef struct TriangleTexture {
    float s[3];
    float t[3];
} TriangleTexture;

static const TriangleTexture upperTexture = {{0, 256, 256}, {0, 0, 256}}; // pole and first kind
static const TriangleTexture lowerTexture = {{0, 256, 0}, {0, 256, 256}}; // second kind

// The patch's 43 points placed in model space at the current spin, once per patch: every
// triangle that shares a point takes the same model position, and is projected on its own.
typedef struct ModelPoint {
    float x, y, z;
} ModelPoint;

static ModelPoint placedPoints[PATCH_POINTS];

static int32_t wrapDegrees(int32_t angle)
{
    // One step is enough: stored angles lie within 0 to 360 and the spin within 0 to 359.
    if (angle > 359)
        angle -= 360;
    if (angle < 0)
        angle += 360;
    return angle;
}

static void placePoint(ModelPoint& placed, const PatchPoint& point)
{
    int32_t azimuth = wrapDegrees(point.azimuth + spinAngle);
    int32_t elevation = wrapDegrees(point.elevation);
    float h = cosTable[elevation] * point.radius;
    placed.x = cosTable[azimuth] * h;
    placed.y = sinTable[elevation] * point.radius;
    placed.z = -(sinTable[azimuth] * h);
}

static void placePatch(const SpherePatch& patch)
{
    // The pole sits on the vertical axis whatever its stored angles and the spin.
    placedPoints[0] = {0.0f, patch[0].radius, 0.0f};
    for (int i = 1; i < PATCH_POINTS; i++)
        placePoint(placedPoints[i], patch[i]);
}

static void drawTriangle(int first, int second, int third, const TriangleTexture& texture)
{
    const int points[3] = {first, second, third};
    for (int v = 0; v < 3; v++) {
        const ModelPoint& placed = placedPoints[points[v]];
        triVerts[v].x = placed.x;
        triVerts[v].y = placed.y;
        triVerts[v].z = placed.z;
        triVerts[v].a = 255.0f;
        triVerts[v].oow = 1.0f; // no depth correction: the texture runs linearly across the screen
        triVerts[v].tmuvtx[0].sow = texture.s[v];
        triVerts[v].tmuvtx[0].tow = texture.t[v];
    }
    projectTriangle();
    grDrawTriangle(&triVerts[0], &triVerts[1], &triVerts[2]);
}

void drawPatch(const SpherePatch& patch)
{
    guTexSource(sphereTexture);
    placePatch(patch);
    // All 66 triangles turn from column j towards j + 1 and from row r towards r + 1, so the
    // winding on screen tells which side faces the viewer; the frame's cull modes rest on it.
    for (int pair = 0; pair < PATCH_COLUMNS - 1; pair++) {
        int left = 1 + PATCH_ROWS * pair;
        int right = 1 + PATCH_ROWS * (pair + 1);
        drawTriangle(0, right, left, upperTexture);
        for (int row = 0; row < PATCH_ROWS - 1; row++)
            drawTriangle(left + row, right + row, right + row + 1, upperTexture);
        for (int row = 0; row < PATCH_ROWS - 1; row++)
            drawTriangle(left + row, right + row + 1, left + row + 1, lowerTexture);
    }
}
