// Drains the calling thread's queue as a host's message loop would, counting the quit messages.
#include "message_pump.h"

#include "win32api.h"

int pumpMessages(void)
{
    int quits = 0;
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            quits++;
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return quits;
}
