// Writes captured frames as a classic pcap file (Ethernet) with their virtual time stamps.
// No shared state: any thread, one file per call.
#pragma once

#include "RingWire.h"

#include <string>
#include <vector>

// Result: true when the whole file was written.
bool writePcap(const std::string& path, const std::vector<CapturedFrame>& frames);
