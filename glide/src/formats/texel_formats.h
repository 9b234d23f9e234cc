// Texel formats and mipmap geometry shared by the board's texture unit, the .3df reader and
// the texture tool: sizes of levels, bytes of a mipmap, and decoding texels to ARGB8888.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "glide2x.h"

// 1 for the 8-bit formats (below GR_TEXFMT_16BIT), 2 for the 16-bit ones; 0 for a reserved or
// unknown format.
int texelBytes(GrTextureFormat_t format);

// Width and height in texels of the level `lod` (GR_LOD_256 .. GR_LOD_1) of a texture with
// aspect ratio `aspect` (GR_ASPECT_8x1 .. GR_ASPECT_1x8): the longer side is 256 >> lod, the
// shorter side the longer divided by the aspect, never below 1. Returns false for values out
// of range.
bool mipLevelSize(GrLOD_t lod, GrAspectRatio_t aspect, int* width, int* height);

// Bytes of all levels from largeLod down to smallLod, largest first, packed with no padding,
// as the host holds a mipmap (and as .3df files store them). 0 when any argument is out of
// range or largeLod > smallLod.
uint32_t mipMapBytes(GrLOD_t smallLod, GrLOD_t largeLod, GrAspectRatio_t aspect, GrTextureFormat_t format);

// Decodes `count` texels of `format` to 0xAARRGGBB. `src` holds one byte a texel for the
// 8-bit formats and one native-endian uint16_t a texel for the 16-bit formats. `table` is the
// NCC table (YIQ_422, AYIQ_8422) or the palette (P_8, AP_88), as Glide hands them over; it may
// be null for the other formats, and a null table decodes those four as black. Returns false
// (and writes nothing) for a reserved or unknown format.
bool decodeTexels(GrTextureFormat_t format, const void* src, size_t count, const GuTexTable* table, uint32_t* dst);
