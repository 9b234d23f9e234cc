// gu3dfGetInfo and gu3dfLoad: our reader of .3df texture files, refusing every file whose bytes its header does not describe exactly.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "g3df_file.h"
#include "texel_formats.h"

// What the four header lines say and what the rest of the file must hold.
struct HeaderFacts {
    Gu3dfHeader header;
    uint32_t memRequired;
    uint32_t tableBytes;
    long long headerBytes;
};

struct Token {
    const char* text;
    size_t length;
};

// "3df" "v<ver>" <format> "lod" "range:" a b "aspect" "ratio:" w h
enum { HeaderTokenCount = 11 };

bool g3dfHostPath(const char* path, char* out, size_t size)
{
    if (!path || !out || size == 0) return false;
    size_t length = strlen(path);
#ifdef _WIN32
    // On Windows itself drive Z is a real drive.
    bool driveZ = false;
#else
    // The Windows layer shows the POSIX root as drive Z, so "Z:\opt\a.3df" is "/opt/a.3df".
    bool driveZ = (path[0] == 'Z' || path[0] == 'z') && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
#endif
    size_t skip = driveZ ? 2 : 0;
    if (length - skip + 1 > size) return false;
    for (size_t i = skip; i <= length; i++) {
        char c = path[i];
        out[i - skip] = (driveZ && c == '\\') ? '/' : c;
    }
    return true;
}

static G3dfStatus openRegularFile(const char* path, FILE** file, long long* size)
{
    char hostPath[G3dfMaxPathBytes];
    if (!path || !path[0] || !g3dfHostPath(path, hostPath, sizeof hostPath)) return G3dfBadPath;
#ifdef _WIN32
    int fd = open(hostPath, O_RDONLY | O_BINARY);
#else
    // Opened without waiting: a FIFO named like the texture would otherwise hold the opening
    // until some writer came, and the caller's start-up with it.
    int fd = open(hostPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
#endif
    if (fd < 0) return G3dfCannotOpen;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return G3dfReadError;
    }
    // A directory, pipe or device has no length to check the header against.
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return G3dfNotRegularFile;
    }
#ifdef _WIN32
    FILE* f = fdopen(fd, "rb");
#else
    FILE* f = fcntl(fd, F_SETFL, 0) == 0 ? fdopen(fd, "rb") : nullptr; // reads wait again
#endif
    if (!f) {
        close(fd);
        return G3dfReadError;
    }
    *file = f;
    *size = (long long)st.st_size;
    return G3dfOk;
}

static bool isHeaderByte(int c) { return (c >= 0x20 && c <= 0x7E) || c == '\t' || c == '\r' || c == '\n'; }
static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Reads exactly four '\n'-ended lines, leaving the file at the first byte after the fourth.
static G3dfStatus readHeaderLines(FILE* f, char* text, size_t* length)
{
    size_t n = 0;
    for (int line = 0; line < 4; line++) {
        int lineBytes = 0;
        for (;;) {
            int c = getc(f);
            if (c == EOF) return ferror(f) ? G3dfReadError : G3dfTruncated;
            if (!isHeaderByte(c)) return G3dfBadHeaderBytes;
            if (++lineBytes > G3dfMaxLineBytes) return G3dfBadHeaderBytes;
            text[n++] = (char)c;
            if (c == '\n') break;
        }
    }
    text[n] = '\0';
    *length = n;
    return G3dfOk;
}

// Splits the four lines into words, as the loader's one pattern reads them across line ends.
static int splitWords(const char* text, size_t length, Token* tokens, int capacity)
{
    int count = 0;
    size_t i = 0;
    while (i < length) {
        while (i < length && isBlank(text[i])) i++;
        if (i == length) break;
        size_t start = i;
        while (i < length && !isBlank(text[i])) i++;
        if (count == capacity) return capacity + 1;
        tokens[count++] = Token{text + start, i - start};
    }
    return count;
}

static bool tokenIs(const Token& t, const char* word) { return t.length == strlen(word) && memcmp(t.text, word, t.length) == 0; }

// An integer as C's %i reads it (0x hex, leading-0 octal, sign), the whole word and in int range.
static bool tokenInteger(const Token& t, long* value)
{
    char buffer[G3dfMaxLineBytes + 1];
    if (t.length == 0 || t.length > G3dfMaxLineBytes) return false;
    memcpy(buffer, t.text, t.length);
    buffer[t.length] = '\0';
    char* end = nullptr;
    errno = 0;
    long v = strtol(buffer, &end, 0);
    if (errno != 0 || end != buffer + t.length || v < -2147483647L - 1 || v > 2147483647L) return false;
    *value = v;
    return true;
}

// 256 -> GR_LOD_256 .. 1 -> GR_LOD_1; -1 for anything else.
static GrLOD_t lodFromSide(long side)
{
    for (GrLOD_t lod = GR_LOD_256; lod <= GR_LOD_1; lod++) {
        if (side == (256L >> lod)) return lod;
    }
    return -1;
}

// One side is 1 and the other 1, 2, 4 or 8; "2 2" (which the published loader takes for 1:1
// and then halves the height) is refused.
static GrAspectRatio_t aspectFromSides(long w, long h)
{
    static const long ratios[4] = {1, 2, 4, 8};
    for (int i = 0; i < 4; i++) {
        if (h == 1 && w == ratios[i]) return GR_ASPECT_1x1 - i;
        if (w == 1 && h == ratios[i]) return GR_ASPECT_1x1 + i;
    }
    return -1;
}

static G3dfStatus parseHeaderWords(const char* text, size_t length, HeaderFacts* facts)
{
    Token t[HeaderTokenCount];
    int count = splitWords(text, length, t, HeaderTokenCount);
    if (count != HeaderTokenCount) return G3dfBadHeaderSyntax;
    // The version word is read and never checked, but it is there.
    if (!tokenIs(t[0], "3df") || t[1].length < 2 || t[1].text[0] != 'v') return G3dfBadHeaderSyntax;
    if (!tokenIs(t[3], "lod") || !tokenIs(t[4], "range:") || !tokenIs(t[7], "aspect") || !tokenIs(t[8], "ratio:"))
        return G3dfBadHeaderSyntax;
    long smallSide, largeSide, aspectW, aspectH;
    if (!tokenInteger(t[5], &smallSide) || !tokenInteger(t[6], &largeSide)) return G3dfBadLodRange;
    if (!tokenInteger(t[9], &aspectW) || !tokenInteger(t[10], &aspectH)) return G3dfBadAspect;

    GrTextureFormat_t format = g3dfFormatFromName(t[2].text, t[2].length);
    if (format < 0) return G3dfUnknownFormat;
    GrLOD_t smallLod = lodFromSide(smallSide), largeLod = lodFromSide(largeSide);
    if (smallLod < 0 || largeLod < 0 || largeLod > smallLod) return G3dfBadLodRange;
    GrAspectRatio_t aspect = aspectFromSides(aspectW, aspectH);
    if (aspect < 0) return G3dfBadAspect;

    int width = 0, height = 0;
    mipLevelSize(largeLod, aspect, &width, &height);
    facts->header.width = (FxU32)width;
    facts->header.height = (FxU32)height;
    facts->header.small_lod = smallLod;
    facts->header.large_lod = largeLod;
    facts->header.aspect_ratio = aspect;
    facts->header.format = format;
    facts->memRequired = mipMapBytes(smallLod, largeLod, aspect, format);
    facts->tableBytes = g3dfTableBytes(format);
    return G3dfOk;
}

// Opens the file, reads and checks its header and checks its length; on success the file is
// left open at the first table or texel byte.
static G3dfStatus openAndDescribe(const char* path, FILE** file, HeaderFacts* facts)
{
    long long size = 0;
    FILE* f = nullptr;
    G3dfStatus status = openRegularFile(path, &f, &size);
    if (status != G3dfOk) return status;
    char text[4 * G3dfMaxLineBytes + 1];
    size_t length = 0;
    status = readHeaderLines(f, text, &length);
    if (status == G3dfOk) status = parseHeaderWords(text, length, facts);
    if (status == G3dfOk) {
        facts->headerBytes = (long long)length;
        long long expected = facts->headerBytes + facts->tableBytes + facts->memRequired;
        if (size < expected) status = G3dfTruncated;
        // Refused too: a text-mode conversion that turned LF into CR-LF lengthens a file, and
        // a header that does not account for every byte does not describe the file.
        else if (size > expected) status = G3dfTrailingBytes;
    }
    if (status != G3dfOk) {
        fclose(f);
        return status;
    }
    *file = f;
    return G3dfOk;
}

G3dfStatus g3dfDescribe(const char* path, Gu3dfInfo* info)
{
    if (!info) return G3dfNoBuffer;
    memset(&info->header, 0, sizeof info->header);
    info->mem_required = 0;
    FILE* f = nullptr;
    HeaderFacts facts;
    G3dfStatus status = openAndDescribe(path, &f, &facts);
    if (status != G3dfOk) return status;
    fclose(f);
    info->header = facts.header;
    info->mem_required = facts.memRequired;
    return G3dfOk;
}

static bool sameDescription(const HeaderFacts& facts, const Gu3dfInfo* info)
{
    const Gu3dfHeader& a = facts.header;
    const Gu3dfHeader& b = info->header;
    return a.width == b.width && a.height == b.height && a.small_lod == b.small_lod && a.large_lod == b.large_lod &&
           a.aspect_ratio == b.aspect_ratio && a.format == b.format && facts.memRequired == info->mem_required;
}

static uint32_t bigEndian16(const uint8_t* p) { return (uint32_t)p[0] << 8 | p[1]; }
static uint32_t bigEndian32(const uint8_t* p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

void g3dfPackNccTable(GuNccTable* ncc)
{
    // I and Q are masked again so that a table holding sign-extended values packs the same.
    for (int k = 0; k < 4; k++) {
        const FxU8* y = ncc->yRGB + 4 * k;
        ncc->packed_data[k] = (FxU32)y[0] | (FxU32)y[1] << 8 | (FxU32)y[2] << 16 | (FxU32)y[3] << 24;
        FxU32 i[3], q[3];
        for (int c = 0; c < 3; c++) {
            i[c] = (FxU32)ncc->iRGB[k][c] & 0x1FF;
            q[c] = (FxU32)ncc->qRGB[k][c] & 0x1FF;
        }
        ncc->packed_data[4 + k] = i[0] << 18 | i[1] << 9 | i[2];
        ncc->packed_data[8 + k] = q[0] << 18 | q[1] << 9 | q[2];
    }
}

// 40 big-endian words: Y[16] kept as 8 bits, I[4][3] and Q[4][3] kept as raw 9-bit patterns,
// and packed_data as the board's NCC registers take them.
static void unpackNccTable(const uint8_t* raw, GuNccTable* ncc)
{
    for (int i = 0; i < 16; i++) ncc->yRGB[i] = (FxU8)(bigEndian16(raw + 2 * i) & 0xFF);
    for (int k = 0; k < 4; k++) {
        for (int c = 0; c < 3; c++) {
            ncc->iRGB[k][c] = (FxI16)(bigEndian16(raw + 32 + 2 * (3 * k + c)) & 0x1FF);
            ncc->qRGB[k][c] = (FxI16)(bigEndian16(raw + 56 + 2 * (3 * k + c)) & 0x1FF);
        }
    }
    g3dfPackNccTable(ncc);
}

// Formats without a table leave the caller's table as it was, as the published loader does.
static void unpackTable(GrTextureFormat_t format, const uint8_t* raw, GuTexTable* table)
{
    if (g3dfTableBytes(format) == 0) return;
    memset(table, 0, sizeof *table);
    if (format == GR_TEXFMT_YIQ_422 || format == GR_TEXFMT_AYIQ_8422) unpackNccTable(raw, &table->nccTable);
    if (format == GR_TEXFMT_P_8 || format == GR_TEXFMT_AP_88) {
        for (int i = 0; i < 256; i++) table->palette.data[i] = bigEndian32(raw + 4 * i);
    }
}

// The file holds 16-bit texels most significant byte first; the host holds them native.
static void copyTexels(GrTextureFormat_t format, const uint8_t* raw, uint32_t bytes, uint8_t* out)
{
    if (texelBytes(format) == 1) {
        memcpy(out, raw, bytes);
        return;
    }
    for (uint32_t i = 0; i + 1 < bytes; i += 2) {
        uint16_t v = (uint16_t)bigEndian16(raw + i);
        memcpy(out + i, &v, 2);
    }
}

G3dfStatus g3dfLoad(const char* path, Gu3dfInfo* info)
{
    if (!info || !info->data) return G3dfNoBuffer;
    FILE* f = nullptr;
    HeaderFacts facts;
    G3dfStatus status = openAndDescribe(path, &f, &facts);
    if (status != G3dfOk) return status;
    // The caller sized its buffer from mem_required: a record that does not describe this
    // very file could make us write past it.
    if (!sameDescription(facts, info)) {
        fclose(f);
        return G3dfInfoMismatch;
    }
    // At most 1024 + 174762 bytes, and no more than the file's length already showed.
    size_t rawBytes = (size_t)facts.tableBytes + facts.memRequired;
    uint8_t* raw = (uint8_t*)malloc(rawBytes);
    if (!raw) {
        fclose(f);
        return G3dfReadError;
    }
    size_t got = fread(raw, 1, rawBytes, f);
    if (got != rawBytes) status = ferror(f) ? G3dfReadError : G3dfTruncated;
    // The file may have changed since its length was taken.
    else if (getc(f) != EOF) status = G3dfTrailingBytes;
    fclose(f);
    if (status == G3dfOk) {
        unpackTable(facts.header.format, raw, &info->table);
        copyTexels(facts.header.format, raw + facts.tableBytes, facts.memRequired, (uint8_t*)info->data);
    }
    free(raw);
    return status;
}

FxBool FX_CALL gu3dfGetInfo(const char* filename, Gu3dfInfo* info)
{
    return g3dfDescribe(filename, info) == G3dfOk ? FXTRUE : FXFALSE;
}

FxBool FX_CALL gu3dfLoad(const char* filename, Gu3dfInfo* info)
{
    return g3dfLoad(filename, info) == G3dfOk ? FXTRUE : FXFALSE;
}
