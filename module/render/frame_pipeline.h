// One frame of the visualization, and the frame state it carries from one frame to the next.
#pragma once

#include "plugin/vis_module.h"

// The sphere's turn about its vertical axis in whole degrees; drawPatch reads it.
extern int32_t spinAngle;

int32_t sphereRender(VisModule* module);
void resetFrameState(void);
