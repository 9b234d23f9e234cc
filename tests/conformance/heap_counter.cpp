// Heap counting in the host: malloc, calloc, realloc, free and operator new interposed, or the sanitizer's hooks.
#include "heap_counter.h"

#include <dlfcn.h>
#include <stdint.h>
#include <string.h>

#include <new>

// Watches the heap of the whole process, either by standing in for the allocation functions or
// through the sanitizer's hooks. Both ways feed the same state: a counter that runs between start
// and stop, and fixed lists of blocks taken and released. The two recordings are switched on
// separately. The replaced functions look up the next allocator on first use and forward to it,
// and the C++ operators go through them.
static bool counting;
static long heapCalls;

// The lists are fixed arrays because a growing container would call back into malloc; entries
// beyond 256 are dropped.
#define TRACK_LIMIT 256
static bool tracking;
static const void* trackedBlocks[TRACK_LIMIT];
static size_t trackedSizes[TRACK_LIMIT];
static int trackedCount;
static const void* releasedBlocks[TRACK_LIMIT];
static int releasedCount;

static void noteTaken(const void* block, size_t size)
{
    // A failed request still counts as a heap call, but only a real block enters the list.
    if (counting)
        ++heapCalls;
    if (tracking && block && trackedCount < TRACK_LIMIT) {
        trackedBlocks[trackedCount] = block;
        trackedSizes[trackedCount++] = size;
    }
}

void startCountingHeap(void) { heapCalls = 0; counting = true; }
long stopCountingHeap(void) { counting = false; return heapCalls; }
void startTrackingHeap(void) { trackedCount = 0; releasedCount = 0; tracking = true; }
void stopTrackingHeap(void) { tracking = false; }

size_t trackedBlockSize(const void* block)
{
    // The latest block at that address: a released block's address may be handed out again.
    for (int i = trackedCount - 1; i >= 0; --i)
        if (trackedBlocks[i] == block)
            return trackedSizes[i];
    // 0 means that no tracked block had this address.
    return 0;
}

// Matches by address alone, so it is true once any block at that address was released since
// tracking started.
bool trackedBlockReleased(const void* block)
{
    for (int i = 0; i < releasedCount; ++i)
        if (releasedBlocks[i] == block)
            return true;
    return false;
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer owns malloc and runs before any of this program's code: an interposed malloc
// would be called before its shadow memory exists. Its allocator reports to these hooks instead.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                                          void (*freeHook)(const volatile void*));

static void mallocHook(const volatile void* block, size_t size) { noteTaken((const void*)block, size); }

static void freeHook(const volatile void* block)
{
    if (block && tracking && releasedCount < TRACK_LIMIT)
        releasedBlocks[releasedCount++] = (const void*)block;
}

// The initializer exists for its side effect: it registers the hooks during static initialization.
static int hooksInstalled = __sanitizer_install_malloc_and_free_hooks(mallocHook, freeHook);
#else
typedef void* (*MallocFn)(size_t);
typedef void* (*CallocFn)(size_t, size_t);
typedef void* (*ReallocFn)(void*, size_t);
typedef void (*FreeFn)(void*);

static MallocFn nextMalloc;
static CallocFn nextCalloc;
static ReallocFn nextRealloc;
static FreeFn nextFree;
// Set while dlsym runs, so that an allocation made by dlsym does not start the lookup again.
static bool resolving;

// dlsym may itself ask for zeroed memory before the next calloc is known.
static unsigned char bootstrapArena[8192];
// Only grows: arena blocks are never reused, so they still hold the zeros of static storage when
// handed out.
static size_t bootstrapUsed;

static void resolveNext(void)
{
    if (nextMalloc || resolving)
        return;
    resolving = true;
    // RTLD_NEXT skips the definitions in this program; a plain lookup could find them and recurse
    // forever. calloc comes first because dlsym may need it.
    nextCalloc = (CallocFn)dlsym(RTLD_NEXT, "calloc");
    nextMalloc = (MallocFn)dlsym(RTLD_NEXT, "malloc");
    nextRealloc = (ReallocFn)dlsym(RTLD_NEXT, "realloc");
    nextFree = (FreeFn)dlsym(RTLD_NEXT, "free");
    resolving = false;
}

static bool fromBootstrap(const void* block)
{
    return block >= (const void*)bootstrapArena && block < (const void*)(bootstrapArena + sizeof bootstrapArena);
}

extern "C" {

void* malloc(size_t size)
{
    resolveNext();
    if (!nextMalloc)
        return 0;
    void* block = nextMalloc(size);
    noteTaken(block, size);
    return block;
}

void* calloc(size_t count, size_t size)
{
    resolveNext();
    if (!nextCalloc) {
        // Rounds up to a multiple of 16, so 3 * 10 = 30 bytes take 32 and the next offset stays a
        // multiple of 16.
        size_t bytes = (count * size + 15) & ~(size_t)15;
        if (bootstrapUsed + bytes > sizeof bootstrapArena)
            return 0;
        void* block = bootstrapArena + bootstrapUsed;
        bootstrapUsed += bytes;
        return block;
    }
    void* block = nextCalloc(count, size);
    noteTaken(block, count * size);
    return block;
}

void* realloc(void* block, size_t size)
{
    resolveNext();
    // The next allocator does not know arena blocks, so they move to a real block instead of being
    // resized in place.
    if (fromBootstrap(block)) {
        void* moved = malloc(size);
        if (moved)
            memcpy(moved, block, size < 64 ? size : 64);
        return moved;
    }
    void* result = nextRealloc(block, size);
    noteTaken(result, size);
    return result;
}

void free(void* block)
{
    // Arena blocks did not come from the next allocator and must not reach its free; they simply
    // stay where they are.
    if (!block || fromBootstrap(block))
        return;
    // Noted before the block is given back, while the address still belongs to it.
    if (tracking && releasedCount < TRACK_LIMIT)
        releasedBlocks[releasedCount++] = block;
    resolveNext();
    nextFree(block);
}

}

void* operator new(size_t size)
{
    // This is the malloc above, so new is counted too; a size of 0 becomes 1 to get a distinct
    // block.
    void* block = malloc(size ? size : 1);
    if (!block)
        throw std::bad_alloc();
    return block;
}

void* operator new[](size_t size) { return operator new(size); }
// The nothrow forms hand a failed malloc's null to the caller instead of throwing.
void* operator new(size_t size, const std::nothrow_t&) noexcept { return malloc(size ? size : 1); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return malloc(size ? size : 1); }
void operator delete(void* block) noexcept { free(block); }
void operator delete[](void* block) noexcept { free(block); }
// The sized forms ignore the size, and every delete reaches the free above, which notes the
// release.
void operator delete(void* block, size_t) noexcept { free(block); }
void operator delete[](void* block, size_t) noexcept { free(block); }
#endif
