// What the Windows build does not offer, each refused with the way round it: raw sound (no
// pipes from players here), video (no FFmpeg here), a batch (it renders one song a run), the
// capture devices (nothing is captured here) and pictures on the sphere and in the sky (no
// texture tool here).
#include "audio_source.h"
#include "host_status.h"
#include "options.h"
#include "platform.h"
#include "video_encode.h"
#include "video_layout.h"

#include <cstdio>

int rawPcmOpen(AudioSource* source, const char* path, const RawPcmFormat*)
{
    *source = AudioSource{};
    hostError("--raw: the Windows build reads no raw sound ('%s'); give a WAV file", path);
    return HOST_BAD_INPUT;
}

int captureSourceOpen(AudioSource* source, const char*, bool)
{
    *source = AudioSource{};
    hostError("--capture: the Windows build captures no sound; render a WAV file");
    return HOST_NO_DEVICE;
}

int videoEncodeCreate(VideoEncoder** encoder, const EncodeSettings* settings)
{
    *encoder = nullptr;
    hostError("output '%s': the Windows build writes no video; give -o NAME%%05d.png for PNG frames", settings->path);
    return HOST_USAGE;
}

// Never reached: no encoder is ever made.
int videoEncodeFrame(VideoEncoder*, const uint16_t*) { return HOST_NO_OUTPUT; }
int videoEncodeAudio(VideoEncoder*, const float*, int) { return HOST_NO_OUTPUT; }
int videoEncodeFinish(VideoEncoder*) { return HOST_NO_OUTPUT; }
int videoEncodeFinishAs(VideoEncoder*, const char*) { return HOST_NO_OUTPUT; }
void videoEncodeDestroy(VideoEncoder*) {}

// No video, so no overlay: the font is never drawn with.
bool overlayFontLoads(const char*, char*, int) { return true; }
void overlayTextFit(const VideoLayout* layout, const char* text, OverlayFit* fit)
{
    snprintf(fit->text, sizeof fit->text, "%s", text);
    snprintf(fit->font, sizeof fit->font, "%s", layout->overlayFont);
    fit->size = layout->overlayFontSize;
}

int modulePicturesStage(ModulePictures** pictures, const Options* options, const char*, const char** modulePath)
{
    *pictures = nullptr;
    *modulePath = options->modulePath;
    if (!options->spherePicture && !options->skyPicture) return HOST_OK;
    hostError("%s: the Windows build draws the module's own textures only; leave the picture out",
              options->spherePicture ? "--sphere" : "--sky");
    return HOST_USAGE;
}

void modulePicturesRemove(ModulePictures*) {}

int batchRender(const Options* options)
{
    hostError("the Windows build renders one song at a time: give one song and a plain output name");
    return HOST_USAGE;
}

bool batchChildWatchParent()
{
    return true;   // no batch starts renders here
}

int liveListDevices()
{
    hostError("the Windows build captures no sound and lists no devices; play a song or the demo track");
    return HOST_NO_DEVICE;
}
