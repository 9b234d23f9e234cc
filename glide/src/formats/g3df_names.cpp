// The words of the .3df format: texel format names, table sizes and the reasons for refusing a file.
#include <string.h>
#include <strings.h>

#include "g3df_file.h"

// Looks up .3df format words, table sizes and status messages in constant data. The name lookups
// scan one list in opposite directions, so a row added there serves both. The reader turns the
// header's word into a format, then adds that format's table size to the length the file must
// have. Returned strings are static, so callers must not free them.
struct FormatWord {
    const char* name;
    GrTextureFormat_t format;
};

// The thirteen names the published loader matches, in the lower case TexUS writes.
static const FormatWord formatWords[] = {
    {"rgb332", GR_TEXFMT_RGB_332},    {"yiq", GR_TEXFMT_YIQ_422},
    {"a8", GR_TEXFMT_ALPHA_8},        {"i8", GR_TEXFMT_INTENSITY_8},
    {"ai44", GR_TEXFMT_ALPHA_INTENSITY_44}, {"p8", GR_TEXFMT_P_8},
    {"argb8332", GR_TEXFMT_ARGB_8332}, {"ayiq8422", GR_TEXFMT_AYIQ_8422},
    {"rgb565", GR_TEXFMT_RGB_565},    {"argb1555", GR_TEXFMT_ARGB_1555},
    {"argb4444", GR_TEXFMT_ARGB_4444}, {"ai88", GR_TEXFMT_ALPHA_INTENSITY_88},
    {"ap88", GR_TEXFMT_AP_88},
};

GrTextureFormat_t g3dfFormatFromName(const char* name, size_t length)
{
    for (const FormatWord& w : formatWords) {
        // The name need not end in a null, as it may point into the header text. Without the
        // length test, "a" would match "a8".
        if (strlen(w.name) == length && strncasecmp(w.name, name, length) == 0) return w.format;
    }
    // The header parser takes a negative format as unknown.
    return -1;
}

const char* g3dfFormatName(GrTextureFormat_t format)
{
    for (const FormatWord& w : formatWords) {
        if (w.format == format) return w.name;
    }
    return nullptr;
}

uint32_t g3dfTableBytes(GrTextureFormat_t format)
{
    switch (format) {
    case GR_TEXFMT_YIQ_422:
    // 16 + 12 + 12 words make 80 bytes.
    case GR_TEXFMT_AYIQ_8422: return 40 * 2;  // 16 Y, 4x3 I, 4x3 Q, 16-bit big-endian words
    case GR_TEXFMT_P_8:
    case GR_TEXFMT_AP_88: return 256 * 4;  // 32-bit big-endian entries
    // Zero also tells the reader to leave the caller's table untouched.
    default: return 0;
    }
}

// Indexed by status value, so the order must follow the enum.
static const char* const statusTexts[G3dfStatusCount] = {
    "ok",
    "bad path (empty or too long)",
    "cannot open the file",
    "not a regular file",
    "read error",
    "bad header line (overlong, unterminated, or not printable text)",
    "bad header (expected \"3df v<version>\", a format, \"lod range: a b\", \"aspect ratio: w h\")",
    "unknown texel format",
    "bad lod range (powers of two 1..256, small not above large)",
    "bad aspect ratio (1 1, 2 1 .. 8 1, 1 2 .. 1 8)",
    "truncated: shorter than its header, table and levels",
    "trailing bytes: longer than its header, table and levels",
    "no data buffer",
    "the record does not describe this file",
};

const char* g3dfStatusText(G3dfStatus status)
{
    if (status < 0 || status >= G3dfStatusCount) return "unknown status";
    return statusTexts[status];
}
