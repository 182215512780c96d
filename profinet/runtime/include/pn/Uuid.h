// UUIDs of the stack: 16 bytes kept in host order, converted to network order for the wire,
// with the 36-character text form, time-based generation and the PROFINET object UUID.
// Any thread: nothing is shared but the generator's atomic counter.
#pragma once

#include <cstdint>

struct Uuid {
    uint32_t timeLow;
    uint16_t timeMid;
    uint16_t timeHiAndVersion;
    uint8_t clockSeqHiAndReserved;
    uint8_t clockSeqLow;
    uint8_t node[6];
};
static_assert(sizeof(Uuid) == 16);

inline constexpr int kUuidTextLength = 36;

// Time-based (version 1, RFC 4122 variant) UUID from the wall clock, a process counter and mac.
void UUID_Create(Uuid* uuid, const uint8_t mac[6]);
int UUID_IsNil(const Uuid* uuid);
int UUID_Equal(const Uuid* a, const Uuid* b);
// Host order to little-endian fields (a copy on this processor) and host to network order and back.
void UUID_ToLittleEndian(Uuid* out, const Uuid* in);
void UUID_ToBigEndian(Uuid* out, const Uuid* in);
// Reads / writes a UUID at 16 wire bytes in network order.
void UUID_FromWire(Uuid* out, const uint8_t* wire);
void UUID_ToWire(uint8_t* wire, const Uuid* in);
// text must hold 37 bytes: 36 lower-case characters and the terminator.
void UUID_ToString(const Uuid* uuid, char* text);
// No or empty text gives the nil UUID and 1. Otherwise exactly 36 characters with '-' at 8, 13, 18
// and 23 (else trace 475 and 0) and hexadecimal digits elsewhere (else trace 488 and 0); either case.
int UUID_FromString(const char* text, Uuid* uuid);
// Copies the template (zeros when none) and sets bytes 8 to 15 to 0x82 0x71, instance, deviceId
// and vendorId, each 16 bits in network order.
void UUID_MakeObjectUuid(const Uuid* templ, Uuid* out, uint16_t instance, uint16_t deviceId, uint16_t vendorId);

inline int MAC_Equal(const uint8_t* a, const uint8_t* b)
{
    for (int i = 0; i < 6; ++i)
        if (a[i] != b[i])
            return 0;
    return 1;
}
