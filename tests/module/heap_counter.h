// Counting heap allocations made between heapCountStart and heapCountStop, in the test program's own malloc.
#pragma once

#include <stddef.h>

void heapCountStart(void);
void heapCountStop(void);
long heapAllocations(void); // allocations made while counting
int heapOutstanding(void);  // of those, how many are not freed yet (up to 64 tracked)
// The next malloc answers null, as when memory runs out. Only where the program's own malloc
// stands in front (not under the sanitizers, which own malloc): returns false there.
bool heapFailNextMalloc(void);
