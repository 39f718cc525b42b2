#pragma once
// graph_request: a request of the OneDrive back end without its bearer token (the OAuth
// session adds it where it belongs). Every reply is read whole into memory, so each request
// names the largest reply it takes.

#include <cstddef>
#include <string>
#include <velmora/storage/http_request.hpp>

namespace velmora::onedrive {

// An object's content; fragments are far smaller.
inline constexpr std::size_t kMaxObjectBytes = std::size_t{256} << 20;
// A listing page of at most 999 names.
inline constexpr std::size_t kMaxPageBytes = std::size_t{16} << 20;
// Every other reply: a status, a small JSON object or an error text.
inline constexpr std::size_t kMaxReplyBytes = std::size_t{1} << 20;

[[nodiscard]] storage::HttpRequest graph_request(storage::HttpMethod method, std::string url,
                                                 std::size_t max_response_bytes);

}  // namespace velmora::onedrive
