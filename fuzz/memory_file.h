// The fuzz input held in an anonymous in-memory file, for readers that take a path.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Replaces the file's contents with `data` and returns its path (/proc/self/fd/N): nothing
// touches the disk and parallel runs never share a file. Aborts if the file cannot be had.
const char* holdBytes(const uint8_t* data, size_t size);
