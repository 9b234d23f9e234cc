// Raw PCM in the Windows build: not offered (no pipes from players here), refused with the way round it.
#include "audio_source.h"
#include "host_status.h"

int rawPcmOpen(AudioSource* source, const char* path, const RawPcmFormat*)
{
    *source = AudioSource{};
    hostError("--raw: the Windows build reads no raw sound ('%s'); give a WAV file", path);
    return HOST_BAD_INPUT;
}
