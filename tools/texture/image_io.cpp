// Images in and out of the tool: PNG and JPEG through stb_image, PNG through stb_image_write, and files written whole or not at all.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "stb_image_write.h"
#include "texture_tool.h"

// Carries images across the tool's file boundary. Loading reads a whole file into memory, checks
// its signature and hands the bytes to the stb_image decoder; encoding builds a PNG in memory
// through a callback that grows a vector. Writing takes finished bytes, puts them in a temporary
// file and renames that over the target, so a reader of the path sees the old content or the new.
bool writeFileAtomic(const std::string& path, const void* bytes, size_t count, std::string* reason)
{
    // The temporary sits in the target's own directory because rename cannot cross file systems.
    std::string temp = path + ".tmp-XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) {
        *reason = std::string("cannot create a file beside ") + path + ": " + strerror(errno);
        return false;
    }
    const uint8_t* p = (const uint8_t*)bytes;
    size_t left = count;
    bool ok = true;
    while (ok && left > 0) {
        ssize_t n = write(fd, p, left);
        // A signal before any byte went out is no failure: p and left are unchanged, so the same
        // write is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else {
            p += n;
            left -= (size_t)n;
        }
    }
    // mkstemp makes the file private; an output is an ordinary file for everyone to read.
    if (ok) ok = fchmod(fd, 0644) == 0;
    if (close(fd) != 0) ok = false;
    if (ok && rename(name.data(), path.c_str()) != 0) ok = false;
    if (!ok) {
        *reason = std::string("cannot write ") + path + ": " + strerror(errno);
        // Runs after the message is built, since unlink can set errno itself.
        unlink(name.data());
    }
    return ok;
}

bool loadImageFile(const std::string& path, Image* out, std::string* reason)
{
    std::vector<uint8_t> bytes;
    if (!readRegularFile(path, 0, &bytes, reason)) return false;
    if (!hasPngOrJpegSignature(bytes.data(), bytes.size())) {
        *reason = path + " is not a PNG or JPEG image";
        return false;
    }
    std::string why;
    if (!decodeStbBytes(bytes.data(), bytes.size(), "the tool's limit", out, &why)) {
        *reason = path + ": " + why;
        return false;
    }
    return true;
}

// stb_image_write may call this several times for one PNG, so each piece goes on the end.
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
    // appendBytes only adds, so old contents would end up in front of the PNG.
    bytes->clear();
    return stbi_write_png_to_func(appendBytes, bytes, image.width, image.height, 4, rgba.data(), image.width * 4) != 0;
}
