// A render's sound from the sound server's capture (render --capture): the samples as they
// arrive, so the render keeps the capture's pace, as a live stream of what the desktop plays
// needs. A read waits for the next samples, and goes on with silence at the wall clock's pace
// when the source stops delivering (a node that idles), as live play does.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "audio_source.h"
#include "host_status.h"
#include "platform.h"
#include "rates.h"
#include "sound_server.h"

// The same rest as live play's: longer than any gap a steady source leaves between deliveries.
static const double CAPTURE_REST_SECONDS = 0.25;

struct CaptureSourceState {
    SoundServerCapture* capture;
    double arrivedAt;            // when samples last arrived (or the capture began)
    int64_t given;               // sample frames given since then
};

static double secondsNow()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

static int readCapture(AudioSource* source, float* out, int maxFrames, int* got)
{
    CaptureSourceState* state = static_cast<CaptureSourceState*>(source->state);
    *got = 0;
    while (true) {
        int status = soundServerCaptureTake(state->capture, out, maxFrames, got);
        if (status != HOST_OK) return status;
        if (*got > 0) {
            state->arrivedAt = secondsNow();
            state->given = 0;
            return HOST_OK;
        }
        if (hostInterrupted()) return HOST_INTERRUPTED;
        // Silence for the time nothing has come, past the rest.
        double waited = secondsNow() - state->arrivedAt;
        int64_t owed = waited < CAPTURE_REST_SECONDS ? 0 : int64_t(waited * source->rate) - state->given;
        if (owed > 0) {
            *got = int(std::min<int64_t>(owed, maxFrames));
            std::fill(out, out + size_t(*got) * source->channelCount, 0.0f);
            state->given += *got;
            return HOST_OK;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

static void closeCapture(AudioSource* source)
{
    CaptureSourceState* state = static_cast<CaptureSourceState*>(source->state);
    if (!state) return;
    soundServerCaptureClose(state->capture);
    delete state;
    source->state = nullptr;
}

int captureSourceOpen(AudioSource* source, const char* device, bool quiet)
{
    *source = AudioSource{};
    CaptureSourceState* state = new (std::nothrow) CaptureSourceState{};
    if (!state) {
        hostError("out of memory for the capture; close other programs and try again");
        return HOST_NO_MEMORY;
    }
    int status = soundServerCaptureOpen(&state->capture, device, WORK_RATE, 2);
    if (status != HOST_OK) {
        soundServerCaptureClose(state->capture);
        delete state;
        return status;
    }
    source->channelCount = 2;
    source->rate = WORK_RATE;
    source->lengthEstimate = -1;
    snprintf(source->name, sizeof source->name, "the capture of %s", soundServerCaptureName(state->capture));
    source->state = state;
    source->read = readCapture;
    source->close = closeCapture;
    state->arrivedAt = secondsNow();
    if (!quiet)
        hostNote("capturing %s (device %s)", soundServerCaptureDescription(state->capture), soundServerCaptureName(state->capture));
    return HOST_OK;
}
