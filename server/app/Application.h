// The program's assembly: the object and command tables, the main loop's actions and
// start-up's calls, handed to the core in one registration. A later object adds its row,
// pass action or start-up call here.
#pragma once

// Registers the server's parts with the core. Call once on the main thread before the core
// runs (main, tests and fuzz targets); calling it again registers the same parts.
void registerApplication();
