// --sphere and --sky: the pictures found (a file, or the song's cover art through FFmpeg's demuxers or beside the song) and made into the module's textures in its private folder.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <new>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "host_status.h"
#include "module_folder.h"
#include "module_host.h"
#include "options.h"
#include "platform.h"

struct ModulePictures {
    ModuleFolder folder;
};

// The picture a song file carries itself: FFmpeg's demuxers give an ID3 APIC frame, a FLAC or
// Vorbis/Opus METADATA_BLOCK_PICTURE and an MP4 covr atom alike, as a stream holding one
// attached picture. The first such stream wins (the front cover comes first in practice).
static bool embeddedCover(const char* song, std::vector<uint8_t>* bytes)
{
    av_log_set_level(AV_LOG_QUIET);
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, song, nullptr, nullptr) < 0) return false;
    bool found = false;
    for (unsigned i = 0; i < format->nb_streams && !found; i++) {
        const AVStream* stream = format->streams[i];
        if ((stream->disposition & AV_DISPOSITION_ATTACHED_PIC) && stream->attached_pic.size > 0) {
            bytes->assign(stream->attached_pic.data, stream->attached_pic.data + stream->attached_pic.size);
            found = true;
        }
    }
    avformat_close_input(&format);
    return found;
}

// The names a folder's cover goes by, best first; matched without regard to case.
static const char* const coverNames[] = {"cover.jpg", "folder.jpg", "cover.png", "folder.png"};

static std::string coverBeside(const std::string& song)
{
    size_t slash = song.rfind('/');
    std::string folder = slash == std::string::npos ? "." : song.substr(0, slash + 1);
    DIR* dir = opendir(folder.c_str());
    if (!dir) return "";
    std::string best;
    int bestRank = int(sizeof coverNames / sizeof coverNames[0]);
    while (dirent* entry = readdir(dir)) {
        for (int rank = 0; rank < bestRank; rank++) {
            if (strcasecmp(entry->d_name, coverNames[rank]) == 0) {
                best = (slash == std::string::npos ? "" : folder) + entry->d_name;
                bestRank = rank;
            }
        }
    }
    closedir(dir);
    return best;
}

// What a picture option names, decoded into picture->image; a warning (and no image) when it
// cannot be had. `place` is "sphere" or "sky".
static void findPicture(ModulePicture* picture, const char* option, const char* value, const char* song, const char* place)
{
    picture->given = true;
    std::string reason;
    if (strcmp(value, "cover") != 0) {
        picture->what = std::string(option) + " " + value;
        if (!loadPictureFile(value, &picture->image, &reason)) {
            picture->image = Image{};
            hostWarning("%s: %s; the %s keeps the module's own texture", option, reason.c_str(), place);
        }
        return;
    }
    struct stat st;
    if (!song || strcmp(song, "-") == 0 || stat(song, &st) != 0 || !S_ISREG(st.st_mode)) {
        hostWarning("%s cover: %s has no file to take a cover from; the %s keeps the module's own texture", option,
                    !song ? "the demo track" : strcmp(song, "-") == 0 ? "standard input" : song, place);
        return;
    }
    std::vector<uint8_t> bytes;
    if (embeddedCover(song, &bytes)) {
        picture->what = std::string(option) + " cover (the picture in " + song + ")";
        if (decodePictureBytes(bytes.data(), bytes.size(), &picture->image, &reason)) return;
        picture->image = Image{};
    }
    std::string beside = coverBeside(song);
    if (!beside.empty()) {
        picture->what = std::string(option) + " cover (" + beside + ")";
        std::string besideReason;
        if (loadPictureFile(beside, &picture->image, &besideReason)) return;
        picture->image = Image{};
        if (reason.empty()) reason = besideReason;
    }
    if (!reason.empty())
        hostWarning("%s cover: the cover art of %s cannot be read (%s); the %s keeps the module's own texture", option, song,
                    reason.c_str(), place);
    else
        hostWarning("%s cover: %s carries no cover art, and no cover.jpg, folder.jpg, cover.png or folder.png lies "
                    "beside it; the %s keeps the module's own texture",
                    option, song, place);
}

int modulePicturesStage(ModulePictures** out, const Options* options, const char* song, const char** modulePath)
{
    *out = nullptr;
    *modulePath = options->modulePath;
    if (!options->spherePicture && !options->skyPicture) return HOST_OK;
    ModulePictures* pictures = new (std::nothrow) ModulePictures{};
    if (!pictures) {
        hostError("out of memory for the pictures; close other programs and try again");
        return HOST_NO_MEMORY;
    }
    ModulePicture wanted[2] = {{SPHERE_TEXTURE, "", false, Image{}}, {SKY_TEXTURE, "", false, Image{}}};
    if (options->spherePicture) findPicture(&wanted[0], "--sphere", options->spherePicture, song, "sphere");
    if (options->skyPicture) findPicture(&wanted[1], "--sky", options->skyPicture, song, "sky");
    char path[4096];
    if (options->modulePath) snprintf(path, sizeof path, "%s", options->modulePath);
    else moduleDefaultPath(path, sizeof path);
    moduleFolderMake(&pictures->folder, path, wanted, 2);
    if (pictures->folder.folder.empty()) {
        delete pictures;
        return HOST_OK;
    }
    *modulePath = pictures->folder.modulePath.c_str();
    *out = pictures;
    return HOST_OK;
}

void modulePicturesRemove(ModulePictures* pictures)
{
    if (!pictures) return;
    moduleFolderRemove(&pictures->folder);
    delete pictures;
}
