// The module's texture from any picture: the one encoding make-defaults writes the module's own two with, and the player's (and the page's) pictures on the sphere and in the sky.
#include <string.h>

#include "texture_tool.h"

static const int moduleSide = 256;

static void cropCentreSquare(const Image& in, Image* out)
{
    int side = in.width < in.height ? in.width : in.height;
    int left = (in.width - side) / 2, top = (in.height - side) / 2;
    out->width = side;
    out->height = side;
    out->argb.resize((size_t)side * (size_t)side);
    for (int y = 0; y < side; y++)
        memcpy(&out->argb[(size_t)y * side], &in.argb[(size_t)(top + y) * in.width + left], (size_t)side * sizeof(uint32_t));
}

bool encodeModuleTexture(const Image& picture, std::vector<uint8_t>* bytes)
{
    if (picture.width < 1 || picture.height < 1) return false;
    const Image* base = &picture;
    Image square, fitted;
    if (picture.width != moduleSide || picture.height != moduleSide) {
        // The sphere wraps the texture around and the sky repeats it: a stretched picture
        // would show its subject out of shape, a cut one only loses its edges.
        cropCentreSquare(picture, &square);
        if (!resizeImage(square, moduleSide, moduleSide, &fitted)) return false;
        base = &fitted;
    }
    MipChain chain;
    Texture3df texture;
    return buildMipChain(*base, true, &chain) && encodeTexture(chain, GR_TEXFMT_RGB_565, &texture) &&
           serialize3df(texture, bytes);
}

