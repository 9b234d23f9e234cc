// The desktop's sound server (PulseAudio, or PipeWire through pipewire-pulse) through libpulse:
// the sources a live run can visualize, outputs (each sink's monitor: what it plays) and inputs
// (microphones, line-ins), and a capture stream of one of them taken without waiting.
#pragma once

#include <cstdio>

struct SoundServerCapture;

// The name --capture takes for the default input; no name means the default output's monitor.
#define SOUND_SERVER_DEFAULT_INPUT "mic"

// Lists the outputs to watch and the inputs on `out`, with the names --capture takes.
// HOST_NO_DEVICE, with one line on stderr, when no sound server answers; HOST_INTERRUPTED,
// with nothing on stderr, when Ctrl-C or SIGTERM ended the wait for it.
int soundServerListDevices(FILE* out);

// Opens a capture of `asked`: null for what the default output plays (its monitor),
// SOUND_SERVER_DEFAULT_INPUT for the default input, or a source's name or description. The
// server converts to `rate` and `channels` float samples. HOST_NO_DEVICE with one line on
// stderr when there is no server or no such source, HOST_INTERRUPTED (nothing on stderr)
// when a signal ended the wait for the server; *capture is always set (close it).
int soundServerCaptureOpen(SoundServerCapture** capture, const char* asked, int rate, int channels);
// The source opened, as --capture names it, and what it is, for the start line.
const char* soundServerCaptureName(const SoundServerCapture* capture);
const char* soundServerCaptureDescription(const SoundServerCapture* capture);
// The sample frames that have arrived, up to `maxFrames`, without waiting. HOST_NO_DEVICE when
// the server or the source went away.
int soundServerCaptureTake(SoundServerCapture* capture, float* out, int maxFrames, int* got);
void soundServerCaptureClose(SoundServerCapture* capture);
