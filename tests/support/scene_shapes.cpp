// The scene's shapes, written once for every test and benchmark that draws or expects them.
#include "scene_shapes.h"

// Holds the backdrop's eight triangles as x, y, s, t rows before any scroll, centre first, and
// turns such values into a full Glide vertex.
const float backdropFan[8][3][4] = {
    {{320, 240, 0, 128}, {320, 480, 256, 128}, {640, 480, 256, 256}},
    {{320, 240, 0, 128}, {0, 480, 256, 0}, {320, 480, 256, 128}},
    {{320, 240, 0, 128}, {640, 0, 256, 256}, {320, 0, 256, 128}},
    {{320, 240, 0, 128}, {320, 0, 256, 128}, {0, 0, 256, 0}},
    {{320, 240, 0, 128}, {0, 0, 256, 256}, {0, 240, 256, 128}},
    {{320, 240, 0, 128}, {0, 240, 256, 128}, {0, 480, 256, 0}},
    {{320, 240, 0, 128}, {640, 240, 256, 128}, {640, 0, 256, 0}},
    {{320, 240, 0, 128}, {640, 480, 256, 256}, {640, 240, 256, 128}},
};

// The empty braces zero whatever is not set here, including r, g, b, ooz and the second tmuvtx
// entry.
GrVertex screenVertex(float x, float y, float s, float t)
{
    GrVertex vertex{};
    vertex.x = x;
    vertex.y = y;
    vertex.z = 1.0f;
    vertex.a = 255.0f;
    vertex.oow = 1.0f;
    vertex.tmuvtx[0].sow = s;
    vertex.tmuvtx[0].tow = t;
    return vertex;
}
