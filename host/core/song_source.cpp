// The choice between the demo track, raw PCM and a decoded file, made once for every native host.
#include "song_source.h"

#include <cstring>
#include <sys/stat.h>

#include "host_status.h"
#include "platform.h"
#include "read_ahead.h"

// The demo track and a song in a regular file: a pipe or standard input may keep a read
// waiting until its writer writes again, and the thread reading ahead could not be stopped.
static bool readsEndByThemselves(const char* path)
{
    struct stat file;
    return !path || (strcmp(path, "-") != 0 && stat(path, &file) == 0 && S_ISREG(file.st_mode));
}

bool songSourceIsLive(const char* path)
{
    struct stat file;
    if (!path) return false;
    if (strcmp(path, "-") == 0) return fstat(0, &file) == 0 && !S_ISREG(file.st_mode);
#ifdef S_ISFIFO
    return stat(path, &file) == 0 && (S_ISFIFO(file.st_mode) || S_ISCHR(file.st_mode));
#else
    return false;
#endif
}

int songSourceOpen(AudioSource* source, const char* path, const RawPcmFormat* raw, bool readAhead)
{
    int status = !path ? demoTrackOpen(source) : raw ? rawPcmOpen(source, path, raw) : audioDecodeOpen(source, path);
    if (status == HOST_OK && readAhead && readsEndByThemselves(path)) status = readAheadWrap(source);
    // A FIFO without a writer, a silent pipe or an address that does not answer gave nothing
    // before Ctrl-C.
    if (status == HOST_INTERRUPTED) hostError("interrupted while waiting for sound from '%s'", path);
    if (status != HOST_OK) {
        audioSourceClose(source);
        *source = AudioSource{};
        return status;
    }
    if (path) songTagsSetStem(&source->tags, path);
    return HOST_OK;
}
