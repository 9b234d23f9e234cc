// What the recording glide2x.dll keeps of each call, and how a test host reads it back.
#pragma once

typedef struct {
    char name[32];
    char path[300]; // the file name gu3dfGetInfo or gu3dfLoad was given, else empty
} RecordedCall;

typedef int (*RecorderCallCount)(void);
typedef int (*RecorderDroppedCalls)(void);
typedef const RecordedCall* (*RecorderCall)(int index);
typedef void (*RecorderReset)(void);
