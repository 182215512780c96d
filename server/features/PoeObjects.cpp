// The server's handle of the PoE segment.
#include "PoeObjects.h"

#include "Startup.h"

PoeShm& poeShm()
{
    static PoeShm handle(serverFileLogger());
    return handle;
}
