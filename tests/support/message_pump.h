// The host's side of the calling thread's queue in tests: dispatch what is waiting, count the quits.
#pragma once

// Takes every message waiting for the calling thread, translating and dispatching each, and
// returns how many WM_QUIT messages were among them (a quit does not end the draining).
int pumpMessages(void);
