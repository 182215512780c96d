// The switch's remote management unit over the CPU port: one raw socket on "eth0" per
// process, a receive filter that passes only the chip's answers carrying this process's
// sequence number, and the UMSD driver's request/response exchange.
// Threads: zulRmuSocketInit from the thread that starts the drivers; msdBspRmuTxRx from any
// thread, serialised with every MII access of the process by rmuMutex (driverLocks.h).
#pragma once

#include <linux/filter.h>

#include <cstdint>

extern "C" {

inline constexpr int kRmuFilterLength = 10;
inline constexpr int kRmuFilterSequenceInstruction = 7;

extern uint8_t macAddress[6];                                // the device's own MAC address
extern int cpuEthIfindex;                                    // interface index of eth0
extern struct sock_filter code_seqNumber[kRmuFilterLength];  // the RMU receive filter

// Opens the RMU socket once per process (later calls only refresh the filter's sequence
// number). Result: 0 or -1.
int zulRmuSocketInit(int devNum);
// One exchange: *response is the caller's buffer, *responseLength its size on entry and the
// answer's length on return (0 after giving up). Holds rmuMutex throughout. Result: 0 or 1
// (after 21 unanswered sends, having asked for a restart).
int msdBspRmuTxRx(uint8_t* request, uint32_t requestLength, uint8_t** response, uint32_t* responseLength);

} // extern "C"
