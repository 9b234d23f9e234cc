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

static int32_t wrapDegrees(int32_t angle)
{
    // One step is enough: stored angles lie within 0 to 360 and the spin within 0 to 359.
    if (angle > 359)
        angle -= 360;
    if (angle < 0)
        angle += 360;
    return angle;
}

static void placePoint(GrVertex& vertex, const SpherePatch& patch, int index)
{
    const PatchPoint& point = patch[index];
    if (index == 0) {
        // The pole sits on the vertical axis whatever its stored angles and the spin.
        vertex.x = 0.0f;
        vertex.y = point.radius;
        vertex.z = 0.0f;
        return;
    }
    int32_t azimuth = wrapDegrees(point.azimuth + spinAngle);
    int32_t elevation = wrapDegrees(point.elevation);
    float h = cosTable[elevation] * point.radius;
    vertex.x = cosTable[azimuth] * h;
    vertex.y = sinTable[elevation] * point.radius;
    vertex.z = -(sinTable[azimuth] * h);
}

static void drawTriangle(const SpherePatch& patch, int first, int second, int third, const TriangleTexture& texture)
{
    const int points[3] = {first, second, third};
    for (int v = 0; v < 3; v++) {
        placePoint(triVerts[v], patch, points[v]);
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
    // All 66 triangles turn from column j towards j + 1 and from row r towards r + 1, so the
    // winding on screen tells which side faces the viewer; the frame's cull modes rest on it.
    for (int pair = 0; pair < PATCH_COLUMNS - 1; pair++) {
        int left = 1 + PATCH_ROWS * pair;
        int right = 1 + PATCH_ROWS * (pair + 1);
        drawTriangle(patch, 0, right, left, upperTexture);
        for (int row = 0; row < PATCH_ROWS - 1; row++)
            drawTriangle(patch, left + row, right + row, right + row + 1, upperTexture);
        for (int row = 0; row < PATCH_ROWS - 1; row++)
            drawTriangle(patch, left + row, right + row + 1, left + row + 1, lowerTexture);
    }
}
