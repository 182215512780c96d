// Test support for the stack suites: one-time stack set-up with the real-time setting off, log-book
// helpers and the conservation check (all 70 buffers and 15 timer entries free, no stack thread left).
#pragma once

#include "pn/LogBook.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace pn::testing {

// Once per process: real-time off, OsInit, the 13 sections, the message pool, initialised flag on.
void stackOnce();
// Details of the log book, newest first.
std::vector<uint32_t> traceDetails();
bool hasTrace(uint32_t detail);
// Waits (bounded) for every stack thread to return. Result: threads still alive.
int waitForNoStackThread(std::chrono::milliseconds limit = std::chrono::seconds(10));
// Fills the process's device information as a switch with the CPU on switch port 0 and front
// ports 1 to 10 on switch ports 1 to 10, device MAC 00:11:22:33:44:55.
void useTestDevice();
inline constexpr uint8_t kTestDeviceMac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

// A shell command's standard output (tshark, ps, the scapy frame script).
std::string runCommand(const std::string& command);
// The non-empty lines of a text.
std::vector<std::string> textLines(const std::string& text);
// Whether this machine lets a thread take SCHED_FIFO.
bool fifoAllowed();

// Fails the current test unless every message buffer and every TimerEntry is free and no stack
// thread is left.
void expectConserved();

class StackTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

} // namespace pn::testing
