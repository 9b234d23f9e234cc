// A Glide library that draws nothing, so that a benchmark times the module's own frame work.
#pragma once

#include <stdint.h>

extern "C" uint64_t nullGlideTriangles(void); // triangles handed over so far
