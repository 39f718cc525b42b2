#pragma once
// control_plane_url: the account service's base address for a configuration. "cp_url_override",
// trimmed of white space, replaces the built-in address (cp_url_settings.hpp) when it is not
// blank and may carry a password (storage::may_carry_credentials: "https://" to any host,
// "http://" only to this computer), since the password exchange goes there. A refused override
// gives the built-in address and one shell log line that says so, without the address.
//
// Reads nothing but the record; any thread.

#include <string>
#include <velmora/app/config.hpp>

namespace velmora::commands {

[[nodiscard]] std::string control_plane_url(const app::Config& config);

}  // namespace velmora::commands
