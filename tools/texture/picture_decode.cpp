// Pictures in for the player: PNG and JPEG through stb_image, WebP through libwebp, told apart by their signature;
// the tool reads its images through the same file reading and stb_image decoding, in its own words.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <webp/decode.h>

#include "stb_image.h"
#include "texture_tool.h"

// Larger pictures than this are refused before any pixel is decoded, by the tool and the player alike.
static const int maxPictureSide = 16384;
// A cover or a photo is a few megabytes; a file far beyond that is no picture meant for this.
static const long maxPictureBytes = 64L << 20;

// The bound also keeps the decoded size within an int: 16384 * 16384 pixels of 4 bytes are
// 1073741824 bytes. A side below 1 is refused with the same message.
static bool sizeTaken(int w, int h, const char* limit, std::string* reason)
{
    if (w >= 1 && h >= 1 && w <= maxPictureSide && h <= maxPictureSide) return true;
    *reason = std::to_string(w) + "x" + std::to_string(h) + " is beyond " + limit + " of " + std::to_string(maxPictureSide) +
              " a side";
    return false;
}

bool hasPngOrJpegSignature(const uint8_t* bytes, size_t count)
{
    static const uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // count is tested first, so memcmp never reads past a shorter input, an empty one included.
    bool isPng = count >= 8 && memcmp(bytes, png, 8) == 0;
    bool isJpeg = count >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
    return isPng || isJpeg;
}

bool decodeStbBytes(const uint8_t* bytes, size_t count, const char* limit, Image* out, std::string* reason)
{
    int w = 0, h = 0, channels = 0;
    // Only the header is parsed here, which gives the size without allocating pixels.
    if (!stbi_info_from_memory(bytes, (int)count, &w, &h, &channels)) {
        *reason = std::string("damaged image (") + stbi_failure_reason() + ")";
        return false;
    }
    if (!sizeTaken(w, h, limit, reason)) return false;
    // The 4 asks for RGBA whatever the file holds, so grey or RGB pictures also come out in the
    // layout imageFromRgba expects; channels still reports the file's own count.
    uint8_t* rgba = stbi_load_from_memory(bytes, (int)count, &w, &h, &channels, 4);
    if (!rgba) {
        *reason = std::string("damaged image (") + stbi_failure_reason() + ")";
        return false;
    }
    imageFromRgba(rgba, w, h, out);
    // imageFromRgba has copied the pixels, so the decoder's buffer can go.
    stbi_image_free(rgba);
    return true;
}

bool readRegularFile(const std::string& path, long maxBytes, std::vector<uint8_t>* bytes, std::string* reason)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        *reason = "cannot open " + path + ": " + strerror(errno);
        return false;
    }
    // Tested before fopen, since opening a named pipe for reading would wait for a writer.
    if (!S_ISREG(st.st_mode)) {
        *reason = path + " is not a regular file";
        return false;
    }
    if (maxBytes > 0 && st.st_size > maxBytes) {
        *reason = path + " is larger than a picture can be here (" + std::to_string(maxBytes >> 20) + " MB at most)";
        return false;
    }
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) {
        *reason = "cannot open " + path + ": " + strerror(errno);
        return false;
    }
    bytes->assign((size_t)st.st_size, 0);
    // An empty file skips the read and returns true with no bytes; the signature test in the
    // callers then turns it down.
    size_t got = bytes->empty() ? 0 : fread(bytes->data(), 1, bytes->size(), f);
    fclose(f);
    bytes->resize(got);
    return true;
}

static bool decodeWebp(const uint8_t* bytes, size_t count, Image* out, std::string* reason)
{
    int w = 0, h = 0;
    if (!WebPGetInfo(bytes, count, &w, &h)) {
        *reason = "damaged WebP image";
        return false;
    }
    if (!sizeTaken(w, h, "the limit", reason)) return false;
    uint8_t* rgba = WebPDecodeRGBA(bytes, count, &w, &h);
    if (!rgba) {
        *reason = "damaged WebP image";
        return false;
    }
    imageFromRgba(rgba, w, h, out);
    // The buffer is libwebp's own allocation and has to go back through its own free function.
    WebPFree(rgba);
    return true;
}

bool decodePictureBytes(const uint8_t* bytes, size_t count, Image* out, std::string* reason)
{
    // Bytes 4 to 7 hold the RIFF chunk size and vary from file to file, so only the tags on either
    // side of them are compared.
    bool isWebp = count >= 12 && memcmp(bytes, "RIFF", 4) == 0 && memcmp(bytes + 8, "WEBP", 4) == 0;
    if (isWebp) return decodeWebp(bytes, count, out, reason);
    if (!hasPngOrJpegSignature(bytes, count)) {
        *reason = "not a PNG, JPEG or WebP image";
        return false;
    }
    // PNG or JPEG bytes passed in directly have not been through readRegularFile, so the cap is
    // applied here too. It also keeps count within the int that decodeStbBytes narrows it to.
    if (count > (size_t)maxPictureBytes) {
        *reason = "larger than a picture can be here";
        return false;
    }
    return decodeStbBytes(bytes, count, "the limit", out, reason);
}

bool loadPictureFile(const std::string& path, Image* out, std::string* reason)
{
    std::vector<uint8_t> bytes;
    if (!readRegularFile(path, maxPictureBytes, &bytes, reason)) return false;
    std::string why;
    // The decoders know no path, so why is collected apart and the file name put in front;
    // readRegularFile names the file itself.
    if (!decodePictureBytes(bytes.data(), bytes.size(), out, &why)) {
        *reason = path + ": " + why;
        return false;
    }
    return true;
}
