// Live play in the Windows build: not offered (no SDL here), refused with the way round it.
#include "host_status.h"
#include "live_play.h"

int liveListDevices()
{
    hostError("the Windows build has no live play and lists no capture devices; use 'render'");
    return HOST_NO_DEVICE;
}

int livePlay(const Options*, ModuleHost*, InputScript*)
{
    hostError("the Windows build has no live play; use 'render' (the board's window shows the frames as they are drawn)");
    return HOST_NO_DEVICE;
}
