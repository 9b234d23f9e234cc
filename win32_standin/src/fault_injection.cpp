// Faults a test forces: the next call of a kind fails with the last error the test chose.
#include "window_manager_internal.h"

namespace {

struct PendingFault {
    bool armed = false;
    DWORD lastError = 0;
};

constexpr int faultKinds = 3;  // W32simFault values 1 and 2, indexed directly

PendingFault* pendingFaults() {
    static PendingFault* faults = new PendingFault[faultKinds];
    return faults;
}

bool knownFault(W32simFault fault) { return fault == W32SIM_FAULT_REGISTER_CLASS || fault == W32SIM_FAULT_CREATE_WINDOW; }

}  // namespace

bool takeFault(W32simFault fault, DWORD* lastError) {
    WmLock lock(wmMutex());
    PendingFault& pending = pendingFaults()[fault];
    if (!pending.armed) return false;
    pending.armed = false;
    *lastError = pending.lastError;
    return true;
}

extern "C" void w32simFailNext(W32simFault fault, DWORD lastError) {
    if (!knownFault(fault)) return;
    WmLock lock(wmMutex());
    pendingFaults()[fault] = PendingFault{true, lastError};
}
