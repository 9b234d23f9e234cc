// The call log and the platform's configured answers, in fixed storage so recording allocates nothing.
#include "call_log.h"

#include <string.h>

// Callers take a record from beginCall and fill it through the add functions; readers use indices
// below callLogCount(). Calls past the capacity are only counted, so a nonzero callLogOverflow()
// means the log is incomplete.
static RecordedCall callLog[CALL_LOG_CAPACITY];
static int callCount;
static int overflowCount;
// Scratch record shared by all calls past the capacity, so beginCall always returns something
// writable.
static RecordedCall overflowSlot;
static PlatformConfig config;

PlatformConfig* platformConfig(void) { return &config; }

void resetPlatformConfig(void)
{
    memset(&config, 0, sizeof config);
    config.boardPresent = 1;
    config.messageBoxAnswer = IDOK;
    strcpy(config.modulePath, "D:\\A\\B\\module.dll");
}

void clearCallLog(void)
{
    // Old entries keep their bytes; beginCall resets the counts when a slot is reused.
    callCount = 0;
    overflowCount = 0;
}

int callLogCount(void) { return callCount; }
int callLogOverflow(void) { return overflowCount; }
const RecordedCall* callLogEntry(int index) { return &callLog[index]; }

RecordedCall* beginCall(const char* name)
{
    RecordedCall* call = &overflowSlot;
    if (callCount < CALL_LOG_CAPACITY)
        call = &callLog[callCount++];
    else
        ++overflowCount;
    strncpy(call->name, name, sizeof call->name - 1);
    // strncpy leaves no terminator when the name fills the slot.
    call->name[sizeof call->name - 1] = 0;
    call->argCount = 0;
    call->textCount = 0;
    return call;
}

void addArg(RecordedCall* call, uint64_t value)
{
    if (call->argCount < CALL_MAX_ARGS)
        call->args[call->argCount++] = value;
}

void addFloatArg(RecordedCall* call, float value)
{
    uint32_t bits;
    // Keeps the exact bits: 1.0f is logged as 0x3F800000.
    memcpy(&bits, &value, sizeof bits);
    addArg(call, bits);
}

void addVertexArgs(RecordedCall* call, const GrVertex* vertex)
{
    // Relies on GrVertex starting with 15 contiguous floats.
    const float* fields = (const float*)vertex;
    for (int i = 0; i < 15; ++i)
        addFloatArg(call, fields[i]);
}

void addText(RecordedCall* call, const char* text)
{
    // A third text is dropped silently.
    if (call->textCount >= 2)
        return;
    char* slot = call->text[call->textCount++];
    if (!text) {
        strcpy(slot, "(null)");
        return;
    }
    strncpy(slot, text, CALL_TEXT_BYTES - 1);
    slot[CALL_TEXT_BYTES - 1] = 0;
}
