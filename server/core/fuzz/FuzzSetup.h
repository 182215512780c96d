// Shared set-up of the server's fuzz targets: fixed paths under a private folder, the console
// silenced and outside programs recorded instead of run, so a run leaves nothing behind,
// changes nothing on the machine and spends its time in the parsers.
#pragma once

void setUpServerFuzzing();
