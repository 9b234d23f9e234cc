// A sound server's capture as a render's song (render --capture): the samples are read as they
// arrive, so the render records in real time until it is stopped. When the source gives nothing
// for a while (a PipeWire node that idles while nothing plays), silence stands in at the wall
// clock's pace, as in a live play, so the recording keeps the time that passed.
#include <new>
#include <unistd.h>

#include "audio_source.h"
#include "host_status.h"
#include "platform.h"
#include "rates.h"
#include "run.h"
#include "sound_server.h"

// What a quiet source may take before silence stands in (a block of a busy server comes every
// few tens of milliseconds).
static const double QUIET_SECONDS = 0.25;
static const int CAPTURE_CHANNELS = 2;

struct CaptureSong {
    SoundServerCapture* capture;
    double lastSound;          // when samples last arrived, or silence last stood in
};

static int captureRead(AudioSource* source, float* out, int maxFrames, int* got)
{
    CaptureSong* song = static_cast<CaptureSong*>(source->state);
    *got = 0;
    while (true) {
        int status = soundServerCaptureTake(song->capture, out, maxFrames, got);
        if (status != HOST_OK) return status;
        double now = hostSeconds();
        if (*got > 0) {
            song->lastSound = now;
            return HOST_OK;
        }
        if (now - song->lastSound >= QUIET_SECONDS) {
            int frames = int((now - song->lastSound) * WORK_RATE);
            *got = frames < maxFrames ? frames : maxFrames;
            for (int i = 0; i < *got * CAPTURE_CHANNELS; i++) out[i] = 0.0f;
            song->lastSound += double(*got) / WORK_RATE;
            return HOST_OK;
        }
        if (hostInterrupted()) return HOST_INTERRUPTED;
        usleep(5000);
    }
}

static void captureClose(AudioSource* source)
{
    CaptureSong* song = static_cast<CaptureSong*>(source->state);
    if (!song) return;
    soundServerCaptureClose(song->capture);
    delete song;
}

int captureSourceOpen(AudioSource* source, const char* device, bool quiet)
{
    *source = AudioSource{};
    CaptureSong* song = new (std::nothrow) CaptureSong{};
    if (!song) {
        hostError("out of memory for the capture; close other programs and try again");
        return HOST_NO_MEMORY;
    }
    source->state = song;
    source->read = captureRead;
    source->close = captureClose;
    int status = soundServerCaptureOpen(&song->capture, device, WORK_RATE, CAPTURE_CHANNELS);
    if (status != HOST_OK) {
        audioSourceClose(source);
        return status;
    }
    source->rate = WORK_RATE;
    source->channelCount = CAPTURE_CHANNELS;
    source->lengthEstimate = -1;
    snprintf(source->name, sizeof source->name, "the capture of %s", soundServerCaptureName(song->capture));
    if (!quiet) hostNote("capturing %s (device %s)", soundServerCaptureDescription(song->capture), soundServerCaptureName(song->capture));
    song->lastSound = hostSeconds();
    return HOST_OK;
}
