// What the stack runtime calls in the PROFINET device application: its enable flags, port and AR
// getters, the controller MAC store and the IO data hooks. Defined by the application; test
// suites and the harness link the app fake of the stack's test support. Callable from any stack
// thread; the hooks run on SCHEDULE and CPM, the getters on the frame-receive task and at start.
#pragma once

#include <cstdint>

// Bits of the application's enable flags byte.
inline constexpr uint8_t kEnablePnBit = 0x01;       // API_BusPNEnable
inline constexpr uint8_t kEnableLldpBit = 0x02;     // API_BusLLDPEnable

// The enable flags byte, read atomically.
uint8_t API_EnableFlagsGet();
void API_BusPNEnable();
void API_BusLLDPEnable();

// Number of external ports.
int API_ZULPortCountGet();
// Port index 0-based. Media 1 copper, 2 fibre, 0 none; autonegotiation 1 on, 2 off or invalid;
// the operational MAU type, 0 for an invalid port.
int API_ZULPortTypeGet(int port);
int API_ZULPortAutonegotiationStateGet(int port);
int API_ZULPortOperMauTypeGet(int port);
// Link 1 up, 2 down, 0 other; 255 for an index outside the port count.
int API_ZULPortLinkStatusGet(int port);
// The management segment's AR state word.
uint32_t API_ZULARStateGet();
// Stores the connected controller's MAC for the configuration server.
void API_ZULControllerMacSet(const uint8_t* mac);

// IO data hooks: 1 when the caller may copy (lock), 1 (unlock).
int PND_CB_IODataLock(uint32_t lockArg);
int PND_CB_IODataUnlock(uint32_t lockArg);
// Copies the byte at source to destination. Result: 1.
int PND_CB_ProviderIOxSCopy(const uint8_t* source, uint16_t length, uint8_t* destination);
// Copies the byte at source to destination. Result: 1 when that byte is 0x35, else 0.
int PND_CB_ConsumerIOxSCopy(uint8_t* destination, uint16_t length, const uint8_t* source);
// Copies the smaller of the two lengths. Result: 1. The application's IO data copy callback.
int API_CB_IODataCopy(uint8_t* destination, const uint8_t* source, uint16_t appLength, uint16_t frameLength);
