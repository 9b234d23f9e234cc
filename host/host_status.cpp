// The host's one-line error and warning reports on standard error.
#include "host_status.h"

#include <cstdarg>
#include <cstdio>

static void reportLine(const char* kind, const char* format, va_list args)
{
    // A message longer than 1023 bytes is cut there, still null-terminated, so the newline below
    // always follows.
    char line[1024];
    vsnprintf(line, sizeof line, format, args);
    fprintf(stderr, "vorthane: %s%s\n", kind, line);
    fflush(stderr);
}

void hostError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    reportLine("", format, args);
    va_end(args);
}

// The batch render's takeErrLine matches this exact prefix to keep a child's warnings apart from
// its failure reason.
void hostWarning(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    reportLine("warning: ", format, args);
    va_end(args);
}
