// Heap counter for the test programs: interposes malloc (plain builds) or hooks the sanitizer's allocator.
#include "heap_counter.h"

#include <stdint.h>

// Counts the allocations made between start and stop, and remembers their addresses so blocks not
// yet freed can be told from released ones. Both builds feed the same two note functions, one
// through its own malloc family, the other through sanitizer hooks. The table is a plain array
// because these functions run inside the allocator, where allocating would call back into them.
static volatile bool counting;
static long allocations;
#define TRACKED 64
static const volatile void* tracked[TRACKED];

static void noteAllocation(const volatile void* pointer)
{
    if (!counting || pointer == nullptr)
        return;
    allocations++;
    // With all 64 slots taken a block is still counted but not remembered, so heapOutstanding
    // never exceeds 64.
    for (int i = 0; i < TRACKED; i++) {
        if (tracked[i] == nullptr) {
            tracked[i] = pointer;
            return;
        }
    }
}

// Runs whether or not counting is on, so a block released after the stop still leaves the table.
// Blocks from before the start match no slot.
static void noteFree(const volatile void* pointer)
{
    if (pointer == nullptr)
        return;
    for (int i = 0; i < TRACKED; i++) {
        if (tracked[i] == pointer) {
            tracked[i] = nullptr;
            return;
        }
    }
}

void heapCountStart(void)
{
    allocations = 0;
    for (int i = 0; i < TRACKED; i++)
        tracked[i] = nullptr;
    counting = true;
}

void heapCountStop(void) { counting = false; }
long heapAllocations(void) { return allocations; }

int heapOutstanding(void)
{
    int count = 0;
    for (int i = 0; i < TRACKED; i++)
        count += tracked[i] != nullptr;
    return count;
}

#if defined(__SANITIZE_ADDRESS__)
bool heapFailNextMalloc(void) { return false; }

// The sanitizer owns malloc; it calls these hooks for every allocation and release.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                                          void (*freeHook)(const volatile void*));

static void mallocHook(const volatile void* pointer, size_t) { noteAllocation(pointer); }
static void freeHook(const volatile void* pointer) { noteFree(pointer); }
static int hooksInstalled = __sanitizer_install_malloc_and_free_hooks(mallocHook, freeHook);
#else
// The program's own malloc comes first in the global scope, so the module's calls land here.
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* pointer, size_t size);
extern "C" void __libc_free(void* pointer);

static volatile bool failNext;

// One shot: the next malloc returns null and clears the flag; calloc and realloc ignore it.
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
    void* pointer = __libc_malloc(size);
    noteAllocation(pointer);
    return pointer;
}

extern "C" void* calloc(size_t count, size_t size)
{
    void* pointer = __libc_calloc(count, size);
    noteAllocation(pointer);
    return pointer;
}

extern "C" void* realloc(void* pointer, size_t size)
{
    // Dropped first, since a block resized in place keeps its address and must end up tracked once
    // noted again.
    noteFree(pointer);
    void* moved = __libc_realloc(pointer, size);
    noteAllocation(moved);
    return moved;
}

extern "C" void free(void* pointer)
{
    noteFree(pointer);
    __libc_free(pointer);
}
#endif
