#pragma once
// control_plane_http_client: the HTTP client of every account-service call, with a time-out of
// 20 s on each whole request (connecting and reading the body included) and a connect time-out
// of the same length. It never gives a client without a time-out: when one cannot be built
// the process ends with a message, as for any broken fixed precondition. Copies share nothing
// but their settings; one may serve many tasks at once.

#include <chrono>
#include <velmora/storage/http_client.hpp>

namespace velmora::cp_client {

inline constexpr std::chrono::milliseconds kControlPlaneTimeout{20'000};

[[nodiscard]] storage::HttpClient control_plane_http_client();

}  // namespace velmora::cp_client
