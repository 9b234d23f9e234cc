// The module's backdrop as a fan of eight triangles over the whole screen, shared by the board's
// benchmark and its fast-path test: centre, then two border points, s running 256 from the
// centre to the border; each vertex is x, y, s, t.
#pragma once

extern const float backdropFan[8][3][4];
