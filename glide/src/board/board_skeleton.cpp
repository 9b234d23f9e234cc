// Placeholder until the board lands: start-up and shutdown only.
#include "glide2x.h"

extern "C" void FX_CALL grGlideInit(void) {}
extern "C" void FX_CALL grGlideShutdown(void) {}
