// SMI result codes of the client's own block and the lookup of every block's symbolic names.
// Pure: no I/O, usable by the client and by the MRP daemon alike.
// Threads: any; constant tables only, no lock.
#pragma once

#include <cstdint>

namespace smi {

// The client's own codes.
inline constexpr int kSmiError = -1959;
inline constexpr int kSmiErrInvalidService = -1958;
inline constexpr int kSmiErrMemAlloc = -1957;
inline constexpr int kSmiInvalidVal = -1956;
inline constexpr int kSmiErrPktTooSmall = -1955;
inline constexpr int kSmiErrorNullString = -1954;
inline constexpr int kSmiInvalidStrlen = -1953;
inline constexpr int kSmiInvalidVlanInterface = -1952;
inline constexpr int kSmiErrInvalidMessage = -1944;

inline constexpr int kErrorNameSize = 256;

} // namespace smi

// Writes the symbolic name of code into out (kErrorNameSize bytes), cut to 255 characters and
// always terminated; a code no block knows gives "Invalid error number: Need to remove duplicate
// errors". Result: out. Any thread.
char* smi_error_to_name(int32_t code, char* out);
