// Images in and out of the tool: PNG and JPEG through stb_image, PNG through stb_image_write, and files written whole or not at all.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "stb_image.h"
#include "stb_image_write.h"
#include "texture_tool.h"

// Larger images than this are refused before any pixel is decoded.
static const int maxImageSide = 16384;

// Sends the bytes to a temporary file and renames it over the target as the last step, so a
// failure before then leaves an existing output as it was. A count of zero skips the write loop
// and yields an empty file.
bool writeFileAtomic(const std::string& path, const void* bytes, size_t count, std::string* reason)
{
    // The temporary name keeps the target's folder because rename cannot move a file across file
    // systems.
    std::string temp = path + ".tmp-XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    // mkstemp overwrites the X characters in place, so it needs a writable, zero-terminated
    // buffer; rename and unlink later read the final name from it.
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) {
        *reason = std::string("cannot create a file beside ") + path + ": " + strerror(errno);
        return false;
    }
    const uint8_t* p = (const uint8_t*)bytes;
    size_t left = count;
    bool ok = true;
    // write may take fewer bytes than asked, so the loop advances by what was accepted until
    // nothing is left.
    while (ok && left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else {
            p += n;
            left -= (size_t)n;
        }
    }
    // mkstemp makes the file private; an output is an ordinary file for everyone to read.
    if (ok) ok = fchmod(fd, 0644) == 0;
    // Some write errors surface at close, so its result is checked before the rename puts the file
    // in place.
    if (close(fd) != 0) ok = false;
    if (ok && rename(name.data(), path.c_str()) != 0) ok = false;
    if (!ok) {
        *reason = std::string("cannot write ") + path + ": " + strerror(errno);
        unlink(name.data());
    }
    return ok;
}

// Tells the type from the leading bytes, not the file extension. This keeps other formats that
// stb_image can decode out of the tool.
static bool hasImageSignature(const std::string& path, std::string* reason)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) {
        *reason = "cannot open " + path + ": " + strerror(errno);
        return false;
    }
    uint8_t head[8] = {};
    size_t n = fread(head, 1, sizeof head, f);
    fclose(f);
    static const uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    bool isPng = n == 8 && memcmp(head, png, 8) == 0;
    // JPEG needs just three bytes, so n is compared separately; a shorter file leaves zeros in
    // head and fails both tests.
    bool isJpeg = n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
    if (!isPng && !isJpeg) {
        *reason = path + " is not a PNG or JPEG image";
        return false;
    }
    return true;
}

// Checks run from cheap to costly, and out is assigned after the last one, so a refused file
// leaves it unchanged.
bool loadImageFile(const std::string& path, Image* out, std::string* reason)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        *reason = "cannot open " + path + ": " + strerror(errno);
        return false;
    }
    // Tested before the file is opened, since opening a named pipe could block.
    if (!S_ISREG(st.st_mode)) {
        *reason = path + " is not a regular file";
        return false;
    }
    if (!hasImageSignature(path, reason)) return false;
    int w = 0, h = 0, channels = 0;
    if (!stbi_info(path.c_str(), &w, &h, &channels)) {
        *reason = path + ": damaged image (" + stbi_failure_reason() + ")";
        return false;
    }
    // At the limit an RGBA buffer takes 16384 * 16384 * 4 = 1,073,741,824 bytes, which still fits
    // a signed 32-bit int.
    if (w < 1 || h < 1 || w > maxImageSide || h > maxImageSide) {
        *reason = path + ": " + std::to_string(w) + "x" + std::to_string(h) + " is beyond the tool's limit of " +
                  std::to_string(maxImageSide) + " a side";
        return false;
    }
    // The final 4 forces RGBA output whatever the file holds, so the loop below can step by four
    // bytes.
    uint8_t* rgba = stbi_load(path.c_str(), &w, &h, &channels, 4);
    if (!rgba) {
        *reason = path + ": damaged image (" + stbi_failure_reason() + ")";
        return false;
    }
    out->width = w;
    out->height = h;
    out->argb.resize((size_t)w * (size_t)h);
    for (size_t i = 0; i < out->argb.size(); i++) {
        const uint8_t* p = rgba + 4 * i;
        // Bytes R=0x11, G=0x22, B=0x33, A=0x44 become 0x44112233.
        out->argb[i] = (uint32_t)p[3] << 24 | (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
    }
    stbi_image_free(rgba);
    return true;
}

// stb_image_write callback: it may run more than once for an image, so it appends rather than
// assigns.
static void appendBytes(void* context, void* data, int size)
{
    std::vector<uint8_t>* bytes = (std::vector<uint8_t>*)context;
    const uint8_t* p = (const uint8_t*)data;
    bytes->insert(bytes->end(), p, p + size);
}

bool encodePng(const Image& image, std::vector<uint8_t>* bytes)
{
    std::vector<uint8_t> rgba(image.argb.size() * 4);
    for (size_t i = 0; i < image.argb.size(); i++) {
        uint32_t c = image.argb[i];
        rgba[4 * i + 0] = (uint8_t)(c >> 16);
        rgba[4 * i + 1] = (uint8_t)(c >> 8);
        rgba[4 * i + 2] = (uint8_t)c;
        rgba[4 * i + 3] = (uint8_t)(c >> 24);
    }
    // The callback appends, so old contents must go first or they would precede the PNG signature.
    bytes->clear();
    return stbi_write_png_to_func(appendBytes, bytes, image.width, image.height, 4, rgba.data(), image.width * 4) != 0;
}
