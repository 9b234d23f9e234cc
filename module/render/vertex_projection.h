// The triangle being drawn, and its projection from model space onto the 640x480 display.
#pragma once

#include "glide2x.h"

// Shared scratch of drawPatch and projectTriangle: one triangle at a time, not reentrant.
extern GrVertex triVerts[3];

void projectTriangle(void);
