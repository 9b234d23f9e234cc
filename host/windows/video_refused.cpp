// Video output in the Windows build: not offered (no FFmpeg here), refused with the way round it.
#include "host_status.h"
#include "overlay_font.h"
#include "video_encode.h"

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
void videoEncodeDestroy(VideoEncoder*) {}

// No video, so no overlay: the font is never drawn with.
bool overlayFontLoads(const char*, char*, int) { return true; }
