// Shared pieces of the identity dumps. Any thread.
#pragma once

namespace tvswitch::identity {

// Build stamp the dumps print.
inline constexpr const char* kBuildStamp = "2026-04-13---09-48-04";
// An empty line, then a line of 45 dashes. Result: that of the print.
int printRule();

} // namespace tvswitch::identity
