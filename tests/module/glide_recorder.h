// A recording Glide library for the module's tests: every call with its arguments and vertices, and scripted answers.
#pragma once

#include <stdint.h>

#include "glide2x.h"

#define RECORDER_CAPACITY 40000
#define RECORDER_TEXT 300

typedef struct RecordedCall {
    const char* name;           // the Glide function, as spelled
    int argCount;
    double arg[15];             // integer and float arguments, exact in a double
    int vertexCount;
    GrVertex vertex[3];         // copies of the vertices passed, as they were during the call
    const void* pointer[2];     // gu3dfLoad: info->data; guTexDownloadMipMap: src and table
    uint8_t tableFirstByte;     // guTexDownloadMipMap: the table's first byte at the call
    char text[RECORDER_TEXT];   // gu3dfGetInfo, gu3dfLoad: the path
} RecordedCall;

// Answers the recorder gives; recorderReset restores the defaults (a board present, every
// texture call succeeding with the description below, handles from 0 up).
typedef struct RecorderScript {
    int hardwarePresent;
    int infoResult;
    int loadResult;
    Gu3dfHeader header;
    uint32_t memRequired;
    int allocationFails; // guTexAllocateMemory answers GR_NULL_MIPMAP_HANDLE
} RecorderScript;

extern "C" {
extern RecorderScript recorderScript;
void recorderReset(void);
int recorderCallCount(void);
int recorderDropped(void); // calls beyond the capacity, not kept
const RecordedCall* recorderCall(int index);
}
