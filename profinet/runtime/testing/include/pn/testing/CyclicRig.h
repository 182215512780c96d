// The receive path set up in one process for the fuzz targets and the benches: the runtime
// started once on a fake clock, the capture port under the hardware layer, queue-only tasks for
// the components the classifier and CPM send to, and one running consumer (FrameID 0x8001 from
// 00:0a:0b:0c:0d:0e) with an IO data object. One thread uses it.
#pragma once

#include "pn/StackMessage.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct Drep;

namespace pn::testing {

// Once per process. Result: the device record the classifier reads.
Drep* cyclicRig();
// Records of an input: [u16 length, little-endian][frame with trailer] ...
std::vector<std::vector<uint8_t>> frames(const uint8_t* data, size_t size);
// Queues one frame on the capture port.
void queueFrame(const std::vector<uint8_t>& frame);
// A cyclic frame for the rig's consumer (untagged, 60 bytes, no trailer) with the counter and DS.
std::vector<uint8_t> consumerFrame(uint16_t counter, uint8_t dataStatus, uint8_t fill);
// Runs what reached CPM through CPM_Handle and frees everything queued elsewhere.
void settle();

} // namespace pn::testing
