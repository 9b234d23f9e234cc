// Placeholder until the formats land.
#include "texel_formats.h"

int texelBytes(GrTextureFormat_t format) { return format >= GR_TEXFMT_16BIT ? 2 : 1; }
