// The shares of a batch's songs for --shard K/N.
#include "batch_shard.h"

#include <cstring>
#include <sys/stat.h>

#include "host_status.h"

// Splits a batch's songs into shares by hashing a key cut from each path, so a song's share
// depends on no other song. batchListShare lists one argument at a time, since the key depends on
// the argument that named the song, then keeps the songs whose hash falls in its share. No state
// is kept between calls.
bool batchShardParse(const char* text, int* index, int* count)
{
    long long values[2] = {0, 0};
    const char* p = text;
    for (int side = 0; side < 2; side++) {
        const char* digits = p;
        while (*p >= '0' && *p <= '9' && p - digits < 7) values[side] = values[side] * 10 + (*p++ - '0');
        // Refuses an empty side and an eighth digit, so the value cannot overflow.
        if (p == digits || (*p >= '0' && *p <= '9')) return false;
        if (side == 0 && *p++ != '/') return false;
    }
    if (*p || values[1] < 1 || values[1] > BATCH_SHARES_MAX || values[0] >= values[1]) return false;
    *index = int(values[0]);
    *count = int(values[1]);
    return true;
}

static std::string folderOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string batchShardKey(const char* argument, const std::string& path)
{
    struct stat info;
    std::string named = argument;
    std::string base;
    if (stat(argument, &info) == 0 && S_ISDIR(info.st_mode)) base = named.back() == '/' ? named : named + "/";
    else if (path != named) base = folderOf(named);   // a playlist's entry
    else base = folderOf(path);
    // Folder "songs" and path "songs/a.flac" give base "songs/" and key "a.flac"; a path outside
    // the base stays whole.
    return path.compare(0, base.size(), base) == 0 ? path.substr(base.size()) : path;
}

int batchShareOf(const std::string& key, int count)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    // Unsigned bytes give non-ASCII names the same hash where plain char is signed.
    for (unsigned char byte : key) hash = (hash ^ byte) * 0x100000001b3ull;
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdull;
    hash ^= hash >> 33;
    hash *= 0xc4ceb9fe1a85ec53ull;
    hash ^= hash >> 33;
    return int(hash % uint64_t(count));
}

int batchListShare(const std::vector<const char*>& arguments, int index, int count, std::vector<BatchSong>* songs,
                   std::vector<int>* numbers, int* total)
{
    songs->clear();
    numbers->clear();
    *total = 0;
    for (const char* argument : arguments) {
        std::vector<BatchSong> named;
        int status = batchListSongs({argument}, &named);
        if (status != HOST_OK) return status;
        for (BatchSong& song : named) {
            ++*total;
            // Skipped songs are already counted, so the numbers kept are places in the whole
            // batch. Testing count first keeps 0 out of the modulo.
            if (count > 0 && batchShareOf(batchShardKey(argument, song.path), count) != index) continue;
            songs->push_back(song);
            numbers->push_back(*total);
        }
    }
    return HOST_OK;
}
