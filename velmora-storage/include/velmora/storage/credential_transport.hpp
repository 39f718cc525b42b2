#pragma once
// may_carry_credentials: whether requests to a service address may carry a password or a
// request signature. https may go to any host; plain http only to this computer (a host in
// 127.0.0.0/8, "[::1]" or "localhost", any letter case), where no one on the network can read
// or replay what is sent. Everything else is refused: another scheme, an address without
// "scheme://" (the HTTP client would take it for plain http) or without a host. A user name
// and password before the host ("user:pw@host") are skipped, so they cannot pass for the
// host.

#include <string_view>

namespace velmora::storage {

[[nodiscard]] bool may_carry_credentials(std::string_view url);

}  // namespace velmora::storage
