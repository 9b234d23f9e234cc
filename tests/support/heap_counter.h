// Counting the heap blocks a test program takes between heapCountStart and heapCountStop: the
// program's own malloc stands in front of the C library's (plain builds), or the sanitizer's
// allocator reports to hooks (AddressSanitizer, which owns malloc).
#pragma once

#include <stddef.h>

// Begins a count, forgetting what the last one saw.
void heapCountStart(void);
// Ends it: the blocks taken while counting (malloc, calloc, realloc, operator new).
long heapCountStop(void);
// Of the blocks taken while counting, how many were not released while counting.
int heapBlocksOutstanding(void);
// The size asked for the latest block taken at that address while counting; 0 if none was.
size_t heapBlockSize(const void* block);
// Whether a block at that address was released while counting.
bool heapBlockReleased(const void* block);
// The next malloc answers null, as when memory runs out. Only where the program's own malloc
// stands in front (not under the sanitizers, which own malloc): returns false there.
bool heapFailNextMalloc(void);
