// The one registration through which the core reaches the objects: the program's assembly
// hands over the object and command tables, the main loop's actions and start-up's calls
// before anything else runs, so nothing in the core names an object. Registered on the main
// thread before any server thread starts; read-only afterwards.
#pragma once

#include "ConfigTable.h"
#include "MainLoop.h"
#include "Startup.h"

#include <array>

struct ServerParts {
    const std::array<ConfigObject, kObjectRows>* objects = nullptr;
    const std::array<Command, kCommandRows>* commands = nullptr;
    PassActions passActions;
    StartupCalls startup;
};

// Replaces the registration.
void registerServerParts(ServerParts parts);
// The registration; tables absent (configObjects() empty) before it.
const ServerParts& serverParts();
