// Counting the heap blocks taken while the module runs, through malloc interposed in the host.
#pragma once

#include <stddef.h>

void startCountingHeap(void);
long stopCountingHeap(void);
// Keeps the sizes of blocks taken and the addresses of blocks released until the next start.
void startTrackingHeap(void);
void stopTrackingHeap(void);
size_t trackedBlockSize(const void* block);
bool trackedBlockReleased(const void* block);
