// Where the update service lives on the system bus. libTvSwitch calls it here and the
// simulated system bus publishes its stand-in under the same names, so both agree by build.
// Constants: any thread.
#pragma once

namespace tvswitch::updateService {

inline constexpr const char* kBusName = "de.pengutronix.rauc";
inline constexpr const char* kObjectPath = "/";
// Installer interface: method Install("s" bundle path), property Progress "(isi)"
// (percentage, message, nesting depth).
inline constexpr const char* kInstallerInterface = "de.pengutronix.rauc.Installer";

} // namespace tvswitch::updateService
