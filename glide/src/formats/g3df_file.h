// The .3df texture file as the reader in Glide and the writer in the texture tool share it: format
// names, table sizes, header limits, and the reader's entry points with a reason for every refusal.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "glide2x.h"

// Why a .3df file was refused; gu3dfGetInfo and gu3dfLoad reduce these to FXFALSE.
enum G3dfStatus {
    G3dfOk = 0,
    G3dfBadPath,          // null, empty or longer than the path cap
    G3dfCannotOpen,       // missing or unreadable
    G3dfNotRegularFile,   // a directory, a device, a pipe
    G3dfReadError,        // the system refused a read
    G3dfBadHeaderBytes,   // a header line overlong, unterminated, or holding NUL/control/non-ASCII bytes
    G3dfBadHeaderSyntax,  // the words of the four header lines are not "3df v<ver> <format> lod range: a b aspect ratio: w h"
    G3dfUnknownFormat,    // a format name the board does not have (argb8888 among them)
    G3dfBadLodRange,      // not powers of two 1..256, or small above large
    G3dfBadAspect,        // not 1:1 .. 8:1 / 1:8 with one side 1
    G3dfTruncated,        // shorter than its header, table and levels
    G3dfTrailingBytes,    // longer than its header, table and levels
    G3dfNoBuffer,         // gu3dfLoad without a data buffer
    G3dfInfoMismatch,     // the record handed to gu3dfLoad does not describe this file
    G3dfStatusCount
};

// One short line saying why, for tools and test messages.
const char* g3dfStatusText(G3dfStatus status);

enum G3dfLimits {
    // Each header line, '\n' included, fits Glide's 100-byte line buffer with its terminator.
    G3dfMaxLineBytes = 99,
    // The longest path the reader opens, terminator included.
    G3dfMaxPathBytes = 4096,
};

// The texel format of a header format word (case-insensitive, `length` bytes), or -1.
GrTextureFormat_t g3dfFormatFromName(const char* name, size_t length);
// The lower-case word .3df files spell the format with, or null for a reserved/unknown format.
const char* g3dfFormatName(GrTextureFormat_t format);
// Bytes of the table between the header and the texels: 80 (NCC), 1024 (palette) or 0.
uint32_t g3dfTableBytes(GrTextureFormat_t format);

// Fills packed_data from yRGB, iRGB and qRGB as the board's NCC registers take them:
// [0..3] four Y bytes each, little-endian; [4..7] I[k] as r<<18 | g<<9 | b; [8..11] Q likewise.
void g3dfPackNccTable(GuNccTable* ncc);

// The POSIX path a module path names: "Z:\a\b" (drive Z, as the Windows layer maps the root)
// becomes "/a/b"; any other path is copied as given. False when it does not fit `size` bytes.
bool g3dfHostPath(const char* path, char* out, size_t size);

// gu3dfGetInfo and gu3dfLoad with their reasons. On any failure, describe leaves info->header
// and info->mem_required zero (so a caller that ignores the result allocates nothing) and load
// writes neither info->table nor a byte of info->data.
G3dfStatus g3dfDescribe(const char* path, Gu3dfInfo* info);
G3dfStatus g3dfLoad(const char* path, Gu3dfInfo* info);
