// Live play in the Windows build: the song (or the demo track) drawn in real time on the board,
// whose window shows it, and heard on the default wave output device, with this thread's
// messages dispatched between frames; the control window's key press or click ends it. Nothing
// is captured here.
#include <stdio.h>

#include "audio_source.h"
#include "frame_driver.h"
#include "host_status.h"
#include "live_play.h"
#include "render_driver.h"
#include "sound_out.h"
#include "vboard.h"
#include "win32api.h"

int liveListDevices()
{
    hostError("the Windows build captures no sound and lists no devices; play a song or the demo track");
    return HOST_NO_DEVICE;
}

static int showNothing(void*, int64_t, const uint16_t*) { return HOST_OK; }

int livePlay(const Options* options, ModuleHost* host, InputScript* script)
{
    if (options->capture) {
        hostError("the Windows build captures no sound; play a song or the demo track");
        return HOST_NO_DEVICE;
    }
    AudioSource source{};
    AudioWindow window{};
    int status = frameSongOpen(options->song, &source, &window);
    if (status != HOST_OK) return status;

    FrameDriver* driver = new FrameDriver;
    bool driverOpen = false;
    if (status == HOST_OK) {
        // The board's swap waits for its 60 Hz retrace: frame n shows at n/60 s of the song.
        vboardSetRealTime(1);
        status = frameDriverCreate(driver, host, &window, source.rate, &source, script);
        driverOpen = status == HOST_OK;
    }
    RenderReport report{};
    if (status == HOST_OK) status = moduleHostStart(host);
    if (status == HOST_OK) {
        RenderRequest request{};
        request.frameCount = options->duration >= 0 ? int64_t(options->duration * FRAME_RATE + 0.5) : -1;
        request.quiet = true;
        SoundOut* sound = soundOutOpen(source.channelCount, source.rate);
        RenderSink sink{sound, showNothing, sound ? soundOutWrite : nullptr};
        status = renderFrames(driver, &request, &sink, &report);
        soundOutClose(sound);
        moduleHostStop(host);
    }
    if (status == HOST_OK && !options->quiet) {
        static const char* endNames[] = {"song-end", "frame-limit", "quit-message"};
        printf("frames_drawn=%lld\nended=%s\nend_frame=%lld\n", (long long)report.framesDrawn, endNames[report.end],
               (long long)report.endFrame);
        fflush(stdout);
    }
    if (driverOpen) frameDriverDestroy(driver);
    delete driver;
    audioWindowDestroy(&window);
    audioSourceClose(&source);
    return status;
}
