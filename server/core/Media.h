// Removable media: the SD card mounted on "/sdcard/" and the USB stick on "/mnt". The
// event log's medium copy, the log file configuration and the maintenance jobs ask for them
// here. Main thread or a maintenance worker.
#pragma once

// Mounts the SD card. Result: 0 when it is mounted (also when it already was), else -1.
int mountSdCard();
// Mounts the first USB stick found. Result: 0 when one is mounted, else -1.
int mountUsbStick();
