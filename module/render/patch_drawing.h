// Drawing one sphere patch as 66 textured triangles under the current spin.
#pragma once

#include "scene/sphere_patches.h"

void drawPatch(const SpherePatch& patch);
