// Helpers shared by the board's tests: an open display, reading frames back, drawing
// rectangles and the expected 565 value of an 8-bit colour under the board's dither.
#pragma once

#include <gtest/gtest.h>

#include <stdint.h>

#include <vector>

#include "glide2x.h"
#include "vboard.h"

// Opens the display as the module does (RGBA, lower-left origin) and closes it afterwards.
class BoardTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

using Frame = std::vector<uint16_t>; // 640x480, top row of the monitor first

// Swaps and returns the frame that just became the front buffer.
Frame swapAndRead();

// The pixel at Glide (x, y) with the lower-left origin.
uint16_t pixelAt(const Frame& frame, int x, int y);

GrVertex vertex(float x, float y, float s = 0, float t = 0);
GrVertex colouredVertex(float x, float y, float r, float g, float b);

// Two triangles covering [x0, x1) x [y0, y1) with s, t linear in x and y: s = s0 at x0 and s1
// at x1, t = t0 at y0 and t1 at y1.
void drawRect(float x0, float y0, float x1, float y1, float s0, float s1, float t0, float t1);

// The 4x4 ordered dither matrix, [row & 3][x & 3], and the board's 8-to-5/6-bit rounding.
int dither4x4(int row, int x);
uint16_t dithered565(uint32_t argb, int physRow, int x);

// Allocates and downloads a texture; `table` may be null.
GrMipMapId_t makeTexture(GrTextureFormat_t fmt, GrLOD_t smallLod, GrLOD_t largeLod, GrAspectRatio_t aspect,
                         GrMipMapMode_t mipmap, GrTextureClampMode_t clamp, GrTextureFilterMode_t filter,
                         const void* texels, const GuNccTable* table = nullptr);

// The module's render state after start-up: colour and alpha writes, its blend, no depth,
// decal texturing.
void setModuleState();

// The vector units this processor lets the board draw with, as VORTHANE_BOARD_VECTORS names
// them, narrowest ("none") first: each is a separate path that must draw the same pixels.
std::vector<const char*> vectorUnitsHere();

// Sets VORTHANE_BOARD_VECTORS for the test's life (read at grSstWinOpen), then unsets it.
class VectorUnitsSetting {
public:
    explicit VectorUnitsSetting(const char* name);
    ~VectorUnitsSetting();
};
