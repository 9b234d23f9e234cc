// The failures asked for by VORTHANE_FAULT, read once.
#include "fault_point.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

// Holds the process's one failure request, filled from the environment on first use, and counts
// the passes through the point it names.
struct FaultRequest {
    std::string name;   // empty: no failure asked for
    long pass;          // the pass that fails, from 1
    std::atomic<long> passes{0};
};

static FaultRequest* faultRequest()
{
    static FaultRequest request;
    // A static's initializer runs once even when threads arrive together, so each caller sees the
    // request complete.
    static bool read = [] {
        const char* text = getenv("VORTHANE_FAULT");
        if (!text || !*text) return true;
        const char* at = strchr(text, '@');
        request.name.assign(text, at ? size_t(at - text) : strlen(text));
        request.pass = at ? strtol(at + 1, nullptr, 10) : 1;
        if (request.pass < 1) request.pass = 1;
        return true;
    }();
    (void)read;
    return &request;
}

bool faultPoint(const char* name)
{
    FaultRequest* request = faultRequest();
    if (request->name.empty() || request->name != name) return false;
    // fetch_add returns the count before this pass: with NAME@3 the third pass gets 2, and 2 + 1
    // matches.
    return request->passes.fetch_add(1) + 1 == request->pass;
}
