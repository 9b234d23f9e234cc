// The Windows build has no FFmpeg: times, sizes and colours are read in the core's own syntax
// alone.
#include "platform.h"

bool platformParseTime(const char*, double*) { return false; }
bool platformParseVideoSize(const char*, int*, int*) { return false; }
bool platformParseColor(const char*, uint32_t*) { return false; }
