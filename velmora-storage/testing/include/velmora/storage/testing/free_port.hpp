#pragma once
// A loopback port for a test's server, free when asked for and below the ports the system hands
// out to a bind to port 0 and to outgoing connections: no other test's server or connection can
// take it before the caller binds it. 0 when no such port is free.

namespace velmora::storage::testing {

[[nodiscard]] unsigned short free_port();

// Whether a server could bind the loopback port now; one whose last connection still lingers
// counts as free.
[[nodiscard]] bool port_free(unsigned short port);

}  // namespace velmora::storage::testing
