// A batch render in the Windows build: not offered (it renders one song a run), refused with
// the way round it.
#include "batch_render.h"
#include "host_status.h"

int batchRender(const Options* options)
{
    hostError("the Windows build renders one song at a time: give one song and a plain output name");
    return HOST_USAGE;
}

bool batchChildWatchParent()
{
    return true;   // no batch starts renders here
}
