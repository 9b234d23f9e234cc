// The cloud backdrop's 24 vertices and their per-frame scroll in s, drawn as eight triangles.
#include "scene/cloud_backdrop.h"

#include "glide2x.h"

#define BACKDROP_TRIANGLES 8
#define BACKDROP_VERTICES (3 * BACKDROP_TRIANGLES)

// The texture spans 256 units; the border sits 256 units of s beyond the centre.
static const float textureSpan = 256.0f;

static GrVertex backdrop[BACKDROP_VERTICES];

// Start values: display pixels with the origin lower left, s and t in texture units. Every
// triangle has the centre first and winds the same way (cull area -76800), so cull mode 2
// leaves the whole backdrop standing.
typedef struct BackdropCorner {
    float x, y, s, t;
} BackdropCorner;

static const BackdropCorner backdropStart[BACKDROP_VERTICES] = {
    {320, 240, 0, 128}, {320, 480, 256, 128}, {640, 480, 256, 256}, // right half of the top edge
    {320, 240, 0, 128}, {0, 480, 256, 0},     {320, 480, 256, 128}, // left half of the top edge
    {320, 240, 0, 128}, {640, 0, 256, 256},   {320, 0, 256, 128},   // right half of the bottom edge
    {320, 240, 0, 128}, {320, 0, 256, 128},   {0, 0, 256, 0},       // left half of the bottom edge
    {320, 240, 0, 128}, {0, 0, 256, 256},     {0, 240, 256, 128},   // lower half of the left edge
    {320, 240, 0, 128}, {0, 240, 256, 128},   {0, 480, 256, 0},     // upper half of the left edge
    {320, 240, 0, 128}, {640, 240, 256, 128}, {640, 0, 256, 0},     // lower half of the right edge
    {320, 240, 0, 128}, {640, 480, 256, 256}, {640, 240, 256, 128}, // upper half of the right edge
};

void buildBackdrop(void)
{
    for (int i = 0; i < BACKDROP_VERTICES; i++) {
        GrVertex vertex = {};
        vertex.x = backdropStart[i].x;
        vertex.y = backdropStart[i].y;
        vertex.z = 1.0f;
        vertex.a = 255.0f;
        vertex.oow = 1.0f; // no perspective: s and t run linearly across the screen
        vertex.tmuvtx[0].sow = backdropStart[i].s;
        vertex.tmuvtx[0].tow = backdropStart[i].t;
        backdrop[i] = vertex;
    }
}

void drawBackdrop(float speed)
{
    for (int k = 0; k < BACKDROP_TRIANGLES; k++) {
        GrVertex* triangle = &backdrop[3 * k];
        for (int v = 0; v < 3; v++)
            triangle[v].tmuvtx[0].sow += speed;
        // One whole repeat back keeps s bounded without a jump in the picture, since the texture
        // repeats in s. Only the centre is tested, so the three stay 256 apart.
        if (triangle[0].tmuvtx[0].sow > textureSpan) {
            for (int v = 0; v < 3; v++)
                triangle[v].tmuvtx[0].sow -= textureSpan;
        }
        grDrawPolygonVertexList(3, triangle);
    }
}
