// A batch split across machines: render --shard K/N renders the K-th (from 0, as a scheduler's
// array job numbers its tasks) of N shares of the batch's songs, each song in exactly one
// share. A song's share follows from its key alone, so every machine agrees on it without
// talking to the others, and adding songs to the batch never moves a song already rendered.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "batch_plan.h"

// True when `text` is K/N with 0 <= K < N <= BATCH_SHARES_MAX, both in decimal digits alone.
#define BATCH_SHARES_MAX 100000
bool batchShardParse(const char* text, int* index, int* count);

// The song's key: its path relative to the folder or playlist that named it (a playlist's
// entry as written, when it lies in the playlist's folder), and a song named by itself its
// file's name. So the key is the same on every machine whatever the catalog's mount point or
// the job's working folder, and the same whether the songs come as a folder, a shell's glob of
// it, or a playlist kept beside them.
std::string batchShardKey(const char* argument, const std::string& path);

// The share, 0 to count - 1, that holds the song with `key`: a 64-bit hash of its bytes
// (FNV-1a, spread by MurmurHash3's finalizer) modulo count. Fixed for good: another hash would
// move songs between shares that have already rendered.
int batchShareOf(const std::string& key, int count);

// The songs of `arguments` (batchListSongs) in share `index` of `count`, each with its number
// in the whole batch (from 1) in `numbers`; `*total` is the whole batch's count. `count` 0 keeps
// every song. HOST_BAD_INPUT as batchListSongs.
int batchListShare(const std::vector<const char*>& arguments, int index, int count, std::vector<BatchSong>* songs,
                   std::vector<int>* numbers, int* total);
