// The records and stages of vorthane-tex, the texture tool: images, mipmap chains, encoded textures and the .3df writer.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "glide2x.h"

// The module's two textures, by the names it loads them from beside itself.
#define SPHERE_TEXTURE "tripper3p.3df"
#define SKY_TEXTURE "clouds2.3df"

// The tool's exit codes, as its --help documents them.
enum ToolExit {
    ToolOk = 0,
    ToolUsage = 1,      // bad command line
    ToolBadInput = 2,   // an input missing, unreadable, not an image or not a sound .3df, or of a size the board cannot take
    ToolCannotWrite = 3 // an output that could not be written (nothing is left behind)
};

// Pixels 0xAARRGGBB, rows top to bottom, texels left to right, packed.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> argb;
};

// Every level of a texture from largeLod (levels[0]) down to smallLod.
struct MipChain {
    GrLOD_t largeLod = GR_LOD_256;
    GrLOD_t smallLod = GR_LOD_1;
    GrAspectRatio_t aspect = GR_ASPECT_1x1;
    int levelCount = 0;
    Image levels[9];
};

// A texture as the host holds it after gu3dfLoad: the table and the texels of every level,
// largest first, 8-bit texels as bytes and 16-bit texels as native uint16_t.
struct Texture3df {
    GrTextureFormat_t format = GR_TEXFMT_RGB_565;
    GrLOD_t largeLod = GR_LOD_256;
    GrLOD_t smallLod = GR_LOD_1;
    GrAspectRatio_t aspect = GR_ASPECT_1x1;
    GuTexTable table = {};
    std::vector<uint8_t> texels;
};

// Board limits: sides powers of two, the longer at most 256, aspect 8:1 to 1:8.
bool boardTakesSize(int width, int height);
// The size --resize fits an image to: the longer side the power of two nearest to it (at
// most 256), the ratio the power of two nearest to the image's (at most 8).
void boardFitSize(int width, int height, int* fitWidth, int* fitHeight);
// The largest level and aspect of a board-sized image.
void boardLevelOf(int width, int height, GrLOD_t* largeLod, GrAspectRatio_t* aspect);

// An Image of RGBA bytes, as stb_image, libwebp and the browser hand pictures over.
void imageFromRgba(const uint8_t* rgba, int width, int height, Image* out);
// Resampling with stb_image_resize in linear light (alpha kept apart).
bool resizeImage(const Image& in, int width, int height, Image* out);
// One level down: a 2x2 box (2x1 or 1x2 once a side is 1), averaged in linear light and
// weighted by alpha so that clear texels lend no colour.
void halveImage(const Image& in, Image* out);
// All levels down to 1x1 (or only the first when allLevels is false) of a board-sized image.
bool buildMipChain(const Image& base, bool allLevels, MipChain* chain);

// A perceptual distance between two colours (squared, in OKLab) and the conversion it uses.
void okLabOf(uint32_t argb, float lab[3]);
// The index of the nearest of `count` colours, compared in OKLab (`labs` holds 3 floats a colour).
int nearestColour(const float lab[3], const float* labs, int count);
// The index of the colour of `decoded` nearest to `rgb` in RGB (squared error), as the NCC fit
// measures it.
int nearestCodeRgb(const uint32_t decoded[256], uint32_t rgb);
// A 256-colour palette (0x00RRGGBB) for the pixels: median cut in OKLab, refined by k-means.
void fitPalette(const std::vector<uint32_t>& pixels, uint32_t palette[256]);
// An NCC table for the pixels: 16 Y levels and 4 I and 4 Q vectors fitted by k-means on the
// luma and chroma, I/Q held as raw 9-bit patterns and packed_data filled, as gu3dfLoad leaves it.
void fitNccTable(const std::vector<uint32_t>& pixels, GuNccTable* ncc);

// Encodes every level of the chain into `format`; tables fitted over all levels.
bool encodeTexture(const MipChain& chain, GrTextureFormat_t format, Texture3df* out);
// The exact bytes of a .3df file for the texture.
bool serialize3df(const Texture3df& texture, std::vector<uint8_t>* bytes);

// Writes the bytes to a temporary file beside `path`, then renames it: never a half-written file.
bool writeFileAtomic(const std::string& path, const void* bytes, size_t count, std::string* reason);
// A PNG or JPEG file (by its signature) as an Image; false with a reason otherwise.
bool loadImageFile(const std::string& path, Image* out, std::string* reason);
// An Image as the bytes of a PNG file (RGBA).
bool encodePng(const Image& image, std::vector<uint8_t>* bytes);

// The two textures the module loads, 256x256, the same every run.
void makeTripperImage(Image* out);
void makeCloudsImage(Image* out);

// The whole tool, as main runs it: returns a ToolExit and says any error in one line on stderr.
int runTextureTool(int argc, char** argv);

// The module's own textures are 256x256 rgb565 with every mipmap level; a picture of any size
// made into one is cut to its centre square and resized in linear light first, so that the
// module cannot tell it from its own.
bool encodeModuleTexture(const Image& picture, std::vector<uint8_t>* bytes);
// PNG, JPEG (through stb_image) or WebP (through libwebp) bytes, told apart by their
// signature, as an Image; false with a reason ("not a PNG, JPEG or WebP image", "damaged").
bool decodePictureBytes(const uint8_t* bytes, size_t count, Image* out, std::string* reason);
// A picture file read whole and decoded as decodePictureBytes does; the reason names the file.
bool loadPictureFile(const std::string& path, Image* out, std::string* reason);
// Whether `bytes` begin as a PNG or a JPEG file does; the tool and the player read both alike.
bool hasPngOrJpegSignature(const uint8_t* bytes, size_t count);
// PNG or JPEG bytes through stb_image; a picture wider or taller than 16384 is refused before any
// pixel is decoded, the reason naming whose `limit` it is ("the limit", "the tool's limit").
bool decodeStbBytes(const uint8_t* bytes, size_t count, const char* limit, Image* out, std::string* reason);
// The bytes of the regular file `path`; one larger than `maxBytes` (0: any size) is refused
// before it is read, as larger than a picture can be. The reason names the file.
bool readRegularFile(const std::string& path, long maxBytes, std::vector<uint8_t>* bytes, std::string* reason);
