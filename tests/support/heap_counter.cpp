// The heap counter: every block taken while counting is logged with its size and whether it was
// released, through malloc interposed in the program or the sanitizer's allocation hooks.
#include "heap_counter.h"

#include <stdint.h>

#include "address_sanitizer.h"

struct HeapBlock {
    const volatile void* address;
    size_t size;
    bool released;
};

// Room for every block a start-up takes; blocks past it are counted and taken as outstanding,
// since nothing is known of their release.
#define LOGGED_BLOCKS 4096
static HeapBlock logged[LOGGED_BLOCKS];
static int loggedCount;
static long taken;
static volatile bool counting;

static void noteTaken(const volatile void* address, size_t size)
{
    if (!counting || address == nullptr)
        return;
    taken++;
    if (loggedCount < LOGGED_BLOCKS)
        logged[loggedCount++] = HeapBlock{address, size, false};
}

static void noteReleased(const volatile void* address)
{
    if (!counting || address == nullptr)
        return;
    // The latest block at that address: a released block's address may be handed out again.
    for (int i = loggedCount - 1; i >= 0; i--) {
        if (logged[i].address == address) {
            logged[i].released = true;
            return;
        }
    }
}

void heapCountStart(void)
{
    loggedCount = 0;
    taken = 0;
    counting = true;
}

long heapCountStop(void)
{
    counting = false;
    return taken;
}

int heapBlocksOutstanding(void)
{
    long outstanding = taken - loggedCount;
    for (int i = 0; i < loggedCount; i++)
        outstanding += !logged[i].released;
    return (int)outstanding;
}

size_t heapBlockSize(const void* block)
{
    for (int i = loggedCount - 1; i >= 0; i--)
        if (logged[i].address == block)
            return logged[i].size;
    return 0;
}

bool heapBlockReleased(const void* block)
{
    for (int i = 0; i < loggedCount; i++)
        if (logged[i].address == block && logged[i].released)
            return true;
    return false;
}

#if defined(UNDER_ADDRESS_SANITIZER)
bool heapFailNextMalloc(void) { return false; }

// The sanitizer owns malloc and runs before any of this program's code: an interposed malloc
// would be called before its shadow memory exists. Its allocator reports to these hooks instead,
// for operator new as for malloc.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                                          void (*freeHook)(const volatile void*));

static void mallocHook(const volatile void* block, size_t size) { noteTaken(block, size); }
static void freeHook(const volatile void* block) { noteReleased(block); }
static int hooksInstalled = __sanitizer_install_malloc_and_free_hooks(mallocHook, freeHook);
#else
// The program's own malloc comes first in the global scope, so the module's calls and operator
// new's land here; the C library's own entry points do the work.
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* block, size_t size);
extern "C" void __libc_free(void* block);

static volatile bool failNext;

bool heapFailNextMalloc(void)
{
    failNext = true;
    return true;
}

extern "C" void* malloc(size_t size)
{
    if (failNext) {
        failNext = false;
        return nullptr;
    }
    void* block = __libc_malloc(size);
    noteTaken(block, size);
    return block;
}

extern "C" void* calloc(size_t count, size_t size)
{
    void* block = __libc_calloc(count, size);
    noteTaken(block, count * size);
    return block;
}

extern "C" void* realloc(void* block, size_t size)
{
    void* moved = __libc_realloc(block, size);
    if (moved || size == 0) // a failed realloc keeps the block where it was
        noteReleased(block);
    noteTaken(moved, size);
    return moved;
}

extern "C" void free(void* block)
{
    noteReleased(block);
    __libc_free(block);
}
#endif
