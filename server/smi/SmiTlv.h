// The one TLV engine of every SMI record: a record is a host struct that starts with a u32
// presence mask, described by a constant table with one row per field. Encoding writes the
// present fields in row order; decoding rebuilds the record and its mask from the TLVs met.
// Threads: any; pure, no lock. The caller owns the buffer and the record for the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace smi {

enum class FieldKind : uint8_t {
    Uint,  // u8/u16/u32 member, sent big-endian in wireBytes (the low bytes when narrower)
    Text,  // char array, sent whole; received cut to the member size less one and terminated
    Block, // byte array, sent whole; received up to the member size, the rest zero
};

enum class Advance : uint8_t {
    Width,  // the decoder moves past the row's wire width, whatever the stated length says
    Stated, // the decoder moves past the stated length less 4
};

struct TlvField {
    uint8_t number; // TLV type and presence bit
    FieldKind kind;
    uint16_t offset;     // offsetof the member in the record
    uint16_t memberSize; // sizeof the member
    uint16_t wireBytes;  // value bytes on the wire
    Advance advance;
    bool decodeOnly = false; // never written by the encoder
};

using TlvTable = std::span<const TlvField>;

// Encodes the present fields of record at cursor. Result: bytes written (cursor and room
// advanced) or -1955 when room is below 4 at the start or a field does not fit.
int tlvEncode(uint8_t*& cursor, size_t& room, const void* record, TlvTable table);

// Decodes a whole body into record (zeroed first, recordSize bytes). Result: bytes consumed
// (cursor and remaining advanced), or -1955 when the body is shorter than minBody, a TLV header
// or value reaches past the body, or a stated length is below 4.
int tlvDecode(const uint8_t*& cursor, size_t& remaining, void* record, size_t recordSize, TlvTable table,
              size_t minBody = 4);

} // namespace smi
