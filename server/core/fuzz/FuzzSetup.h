// Shared set-up of the server's fuzz targets: fixed paths under a private folder and the
// console silenced, so a run leaves nothing behind and spends its time in the parsers.
#pragma once

void setUpServerFuzzing();
