// Test support for the stack suites: one-time stack set-up with the real-time setting off, log-book
// helpers and the conservation check (all 70 buffers back in the pool, no stack thread left).
#pragma once

#include "pn/LogBook.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace pn::testing {

// Once per process: real-time off, OsInit, the 13 sections, the message pool, initialised flag on.
void stackOnce();
// Details of the log book, newest first.
std::vector<uint32_t> traceDetails();
bool hasTrace(uint32_t detail);
// Waits (bounded) for every stack thread to return. Result: threads still alive.
int waitForNoStackThread(std::chrono::milliseconds limit = std::chrono::seconds(10));
// Fails the current test unless every message buffer is free and no stack thread is left.
void expectConserved();

class StackTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

} // namespace pn::testing
