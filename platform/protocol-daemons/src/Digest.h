// SHA-256 of a text, so the stand-ins can show which secret arrived without showing it.
#pragma once

#include <string>

namespace standin {

// The lower-case hex SHA-256 digest of the bytes.
std::string sha256Hex(const std::string& bytes);

} // namespace standin
