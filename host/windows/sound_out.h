// The live play's sound on Windows: the song's samples handed to the default wave output device.
#pragma once

struct SoundOut;

// Opens the default device for 16-bit samples; null (with a warning) when there is none.
SoundOut* soundOutOpen(int channels, int rate);
// Queues interleaved float samples; a block that finds the device's queue full is dropped.
int soundOutWrite(void* soundOut, const float* samples, int frames);
// Stops the sound, waits for the device to hand back every block and closes it.
void soundOutClose(SoundOut* soundOut);
