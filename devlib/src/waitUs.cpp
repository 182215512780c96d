// The C-linkage sleep of the drivers and the kit, on the clock seam so a fake clock steps it too.
#include "tvSwitch/seams/Clock.h"
#include "tvSwitch/services.h"

extern "C" int waitUs(uint32_t microseconds)
{
    tvswitch::clockSource().sleepFor(std::chrono::microseconds(microseconds));
    return 0;
}
