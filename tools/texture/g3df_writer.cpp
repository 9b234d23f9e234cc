// The .3df writer: the exact inverse of the reader (four header lines, big-endian table, big-endian 16-bit texels).
#include <stdio.h>
#include <string.h>

#include "g3df_file.h"
#include "texel_formats.h"
#include "texture_tool.h"

static void putBigEndian16(std::vector<uint8_t>* out, uint32_t v)
{
    out->push_back((uint8_t)(v >> 8));
    out->push_back((uint8_t)v);
}

// The loader masks each I/Q word to 9 bits; we write them sign-extended to 16 bits as TexUS does.
static uint32_t signExtendedWord(FxI16 raw)
{
    uint32_t v = (uint32_t)raw & 0x1FF;
    return (v & 0x100) ? (v | 0xFE00) : v;
}

bool serialize3df(const Texture3df& t, std::vector<uint8_t>* bytes)
{
    const char* name = g3dfFormatName(t.format);
    uint32_t total = mipMapBytes(t.smallLod, t.largeLod, t.aspect, t.format);
    if (!name || total == 0 || t.texels.size() != total) return false;
    // "aspect ratio: w h" names width then height, with the shorter side 1.
    static const int aspectW[7] = {8, 4, 2, 1, 1, 1, 1}, aspectH[7] = {1, 1, 1, 1, 2, 4, 8};
    char header[160];
    int n = snprintf(header, sizeof header, "3df v1.1\n%s\nlod range: %d %d\naspect ratio: %d %d\n", name,
                     256 >> t.smallLod, 256 >> t.largeLod, aspectW[t.aspect], aspectH[t.aspect]);
    if (n <= 0 || n >= (int)sizeof header) return false;
    bytes->assign(header, header + n);

    if (t.format == GR_TEXFMT_YIQ_422 || t.format == GR_TEXFMT_AYIQ_8422) {
        const GuNccTable& ncc = t.table.nccTable;
        for (int i = 0; i < 16; i++) putBigEndian16(bytes, ncc.yRGB[i]);
        for (int k = 0; k < 4; k++)
            for (int c = 0; c < 3; c++) putBigEndian16(bytes, signExtendedWord(ncc.iRGB[k][c]));
        for (int k = 0; k < 4; k++)
            for (int c = 0; c < 3; c++) putBigEndian16(bytes, signExtendedWord(ncc.qRGB[k][c]));
    }
    if (t.format == GR_TEXFMT_P_8 || t.format == GR_TEXFMT_AP_88) {
        for (int i = 0; i < 256; i++) {
            uint32_t v = t.table.palette.data[i];
            putBigEndian16(bytes, v >> 16);
            putBigEndian16(bytes, v & 0xFFFF);
        }
    }
    if (texelBytes(t.format) == 1) {
        bytes->insert(bytes->end(), t.texels.begin(), t.texels.end());
    } else {
        for (size_t i = 0; i + 1 < t.texels.size(); i += 2) {
            uint16_t v;
            memcpy(&v, &t.texels[i], 2);
            putBigEndian16(bytes, v);
        }
    }
    return true;
}
