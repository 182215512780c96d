// What the object model calls in the context-management and RPC components. They are defined
// there; tests link recording doubles. Called on the thread that builds or releases the AR (the
// stack start, then the FAL task that runs the CM machines), with no stack lock held.
#pragma once

#include <cstdint>

struct Arep;

// Sets the AR's CMRDR state to idle. Result: -1.
int CMRDR_SetIdle(Arep* arep);
// Completes the AR's pending RPC call without an answer and clears it. Result: 1.
int CM_DropPendingCall(Arep* arep, uint32_t senderComponent);
