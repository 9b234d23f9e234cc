// The module's entry points as the module record carries them, and the control window's procedure.
#pragma once

#include "plugin/vis_module.h"

int32_t sphereConfig(VisModule* module);
int32_t sphereInit(VisModule* module);
int32_t sphereQuit(VisModule* module);
