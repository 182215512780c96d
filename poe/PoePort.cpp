// A port stops its guard when it goes.
#include "PoePort.h"

namespace poe {

PoePort::~PoePort()
{
    if (guard)
        guard->Stop();
}

} // namespace poe
