// Test support: bytes of SMI messages built by hand (header, status body, TLVs, texts) and the
// encoding of a record into a fresh buffer, for the codec and request tests of every family.
// Threads: the test's own; pure.
#pragma once

#include "SmiCodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace smitest {

using Bytes = std::vector<uint8_t>;

inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes message(uint16_t type, const Bytes& body, uint16_t statedLength = 0, uint32_t id = 0)
{
    const uint16_t length = statedLength ? statedLength : uint16_t(body.size() + 8);
    Bytes out = {uint8_t(type >> 8), uint8_t(type),      uint8_t(length >> 8), uint8_t(length),
                 uint8_t(id >> 24),  uint8_t(id >> 16), uint8_t(id >> 8),     uint8_t(id)};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline Bytes statusBody(int32_t code)
{
    Bytes body(1028, 0);
    for (int i = 0; i < 4; ++i)
        body[size_t(i)] = uint8_t(uint32_t(code) >> (24 - 8 * i));
    return body;
}

// A TLV stating 4 + the value's size, or statedLength when given.
inline Bytes tlv(uint16_t type, const Bytes& value, int statedLength = -1)
{
    const size_t stated = statedLength >= 0 ? size_t(statedLength) : value.size() + 4;
    Bytes out = {uint8_t(type >> 8), uint8_t(type), uint8_t(stated >> 8), uint8_t(stated)};
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

inline Bytes u16(uint16_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
inline Bytes u32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

// The characters of s and zero fill up to size.
inline Bytes text(const std::string& s, size_t size)
{
    Bytes out(s.begin(), s.end());
    out.resize(size, 0);
    return out;
}

// What encode writes of record into a buffer of the largest body; checks its bookkeeping.
template <typename Record, typename Encode>
Bytes encodeWith(Encode encode, const Record& record)
{
    uint8_t buffer[smi::kMaxBody];
    uint8_t* cursor = buffer;
    size_t room = sizeof buffer;
    const int n = encode(cursor, room, record);
    EXPECT_GE(n, 0);
    EXPECT_EQ(cursor - buffer, n);
    EXPECT_EQ(room, sizeof buffer - size_t(std::max(n, 0)));
    return Bytes(buffer, buffer + std::max(n, 0));
}

} // namespace smitest
