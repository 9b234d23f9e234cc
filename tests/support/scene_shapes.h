// The scene's shapes as the module draws them, for tests and benchmarks that draw or expect
// them: the backdrop's fan and the vertex every shape is made of.
#pragma once

#include "glide2x.h"

// The backdrop: eight triangles fanned from the screen's centre to its border, each vertex
// {x, y, s, t} in screen pixels and texels before the scroll; s runs 256 from centre to border.
extern const float backdropFan[8][3][4];

// A vertex on the screen at depth 1, opaque, with texel s, t and every other field 0.
GrVertex screenVertex(float x, float y, float s, float t);
