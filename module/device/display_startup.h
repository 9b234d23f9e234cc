// Bringing up the board at each start: Glide, the 640x480 display, the render state and both textures.
#pragma once

#include "glide2x.h"
#include "plugin/vis_module.h"

extern GrMipMapId_t sphereTexture;
extern GrMipMapId_t cloudTexture;

void startDevice(VisModule* module);
GrMipMapId_t loadTexture(VisModule* module, const char* fileName);
