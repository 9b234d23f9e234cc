// A batch render: several songs, folders of songs or playlists, to an output name template
// (batch_plan.h), each song rendered by the ordinary single-song render, --jobs at a time.
#pragma once

#include "options.h"

// Renders every song of the batch; HOST_OK when each was rendered or skipped (its output
// exists, no --overwrite), HOST_SOME_FAILED when one or more failed (the others are still
// rendered, the summary names each failure), HOST_INTERRUPTED on Ctrl-C, HOST_USAGE or
// HOST_BAD_INPUT when the batch cannot start (a plain output name, a bad template, an
// unreadable folder or playlist).
int batchRender(const Options* options);

// In a song's render started by a batch: ends this process when the batch does. False when the
// batch has already gone (the render should stop before it starts).
bool batchChildWatchParent();
