// The calling thread's id, the tick count and Sleep, from the kernel's clocks and thread ids.
#include <sched.h>
#include <atomic>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "window_manager_internal.h"

DWORD currentThreadId() {
#ifdef __EMSCRIPTEN__
    // WebAssembly has no kernel thread ids: each thread takes the next number when it first asks.
    static std::atomic<DWORD> next{1};
    static thread_local DWORD id = next++;
#else
    static thread_local DWORD id = DWORD(syscall(SYS_gettid));
#endif
    return id;
}

extern "C" DWORD WINAPI GetCurrentThreadId(void) { return currentThreadId(); }

// Milliseconds since boot, wrapping after 49.7 days as Win32's does.
extern "C" DWORD WINAPI GetTickCount(void) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return DWORD(uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u);
}

// Sleep(0) gives up the rest of the time slice; INFINITE never returns.
extern "C" void WINAPI Sleep(DWORD dwMilliseconds) {
    if (dwMilliseconds == 0) {
        sched_yield();
        return;
    }
    for (;;) {
        DWORD chunk = dwMilliseconds == INFINITE ? 1000000u : dwMilliseconds;
        timespec wait = {time_t(chunk / 1000), long(chunk % 1000) * 1000000L};
        while (nanosleep(&wait, &wait) != 0) {
        }
        if (dwMilliseconds != INFINITE) return;
    }
}
