// Removable media. The mounts come with the SD-card and maintenance objects; until then no
// medium is ever available, so a copy to one is refused rather than lost unseen.
#include "Media.h"

int mountSdCard()
{
    return -1;
}

int mountUsbStick()
{
    return -1;
}
