// The stack pieces both fuzz targets share: the runtime started once, the capture port under the
// hardware layer, queue-only tasks for the components the classifier and CPM send to, and one
// running consumer (FrameID 0x8001 from 00:0a:0b:0c:0d:0e) with an IO data object.
#pragma once

#include "pn/StackMessage.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct Drep;

namespace pn::fuzz {

// Once per process. Result: the device record the classifier reads.
Drep* fuzzStack();
// Records of an input: [u16 length, little-endian][frame with trailer] ...
std::vector<std::vector<uint8_t>> frames(const uint8_t* data, size_t size);
// Queues one frame on the capture port.
void queueFrame(const std::vector<uint8_t>& frame);
// Runs what reached CPM through CPM_Handle and frees everything queued elsewhere.
void settle();

} // namespace pn::fuzz
