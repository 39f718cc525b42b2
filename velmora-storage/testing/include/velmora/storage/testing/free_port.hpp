#pragma once
// A loopback port for a test's server, free when asked for and below the ports the system hands
// out to a bind to port 0 and to outgoing connections: no other test's server or connection can
// take it before the caller binds it. 0 when no such port is free.

namespace velmora::storage::testing {

[[nodiscard]] unsigned short free_port();

}  // namespace velmora::storage::testing
