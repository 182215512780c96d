// The TV_REALTIME setting, read at each call so a test may change it.
#include "tvSwitch/realtime.h"

#include <cstdlib>
#include <cstring>

namespace tvswitch {

bool realtimeEnabled()
{
    const char* v = std::getenv("TV_REALTIME");
    return !v || (std::strcmp(v, "0") != 0 && std::strcmp(v, "off") != 0);
}

} // namespace tvswitch
