// The call log shared by the recording Win32 and Glide libraries and the conformance host.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "glide2x.h"
#include "win32api.h"

#define CALL_MAX_ARGS 48
#define CALL_TEXT_BYTES 400
#define CALL_LOG_CAPACITY 8192

// One call the module made into a platform library (or one message the platform sent to the
// module's window, named "=>message"). Floats are kept as their bit patterns.
typedef struct RecordedCall {
    char name[32];
    int argCount;
    uint64_t args[CALL_MAX_ARGS];
    int textCount;
    char text[2][CALL_TEXT_BYTES];
} RecordedCall;

// How the recording platform answers; a test sets it before it drives the module.
typedef struct PlatformConfig {
    int boardPresent;          // grSstQueryHardware's answer
    int failRegisterClass;     // RegisterClassA answers 0
    int failCreateWindow;      // CreateWindowExA answers null
    int messageBoxAnswer;      // MessageBoxA's result
    LRESULT defaultAnswer;     // DefWindowProcA's result for messages it has no rule for
    char modulePath[1024];     // GetModuleFileNameA's Windows path
    char failTextureName[64];  // a file name ending like this fails to load ...
    int failTextureStage;      // ... at gu3dfGetInfo (1) or at gu3dfLoad (2)
} PlatformConfig;

#ifdef __cplusplus
extern "C" {
#endif

PlatformConfig* platformConfig(void);
void resetPlatformConfig(void);

void clearCallLog(void);
int callLogCount(void);
int callLogOverflow(void);
const RecordedCall* callLogEntry(int index);

// Appending, used by the recording libraries while a call runs.
RecordedCall* beginCall(const char* name);
void addArg(RecordedCall* call, uint64_t value);
void addFloatArg(RecordedCall* call, float value);
void addVertexArgs(RecordedCall* call, const GrVertex* vertex);
void addText(RecordedCall* call, const char* text);

#ifdef __cplusplus
}
#endif
