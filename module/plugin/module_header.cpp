// Placeholder until the module lands.
#include "vis_module.h"

static VisHeader visHeader = {VIS_INTERFACE_VERSION, "Vorthane", nullptr};

extern "C" __attribute__((visibility("default"))) VisHeader* lyraboxVisGetHeader(void) { return &visHeader; }
