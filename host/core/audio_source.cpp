// What every sound source shares: closing it, whichever kind it is.
#include "audio_source.h"

void audioSourceClose(AudioSource* source)
{
    if (source->close) source->close(source);
    source->close = nullptr;
    source->read = nullptr;
    source->state = nullptr;
}
