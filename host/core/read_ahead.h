// A sound source read on a thread of its own, a few blocks ahead of its reader, so that an
// offline render's run thread, which sets the render's pace, spends no time decoding a song or
// synthesizing the demo track. The reader gets what the source gives, in order, its failure at
// the same point of the stream and its damage flag at the end.
#pragma once

#include "audio_source.h"

// Makes `source` read ahead: its reads now come from the thread, and closing it stops the
// thread and closes the source it wraps. Only for sources whose reads end by themselves (a
// file, the demo track), never for a pipe, which may block until its writer writes again.
int readAheadWrap(AudioSource* source);
