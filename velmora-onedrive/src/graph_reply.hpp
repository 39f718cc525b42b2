#pragma once
// refused_reply: the failure of a Graph reply whose status the operation does not take:
// RateLimited with the server's pause for 429 and 503, otherwise Backend
// "<operation> <subject>: <status> <excerpt>", quoting at most 200 characters of the body.

#include <string_view>
#include <velmora/storage/http_response.hpp>
#include <velmora/storage/storage_error.hpp>

namespace velmora::onedrive {

[[nodiscard]] storage::StorageError refused_reply(std::string_view operation,
                                                  std::string_view subject,
                                                  const storage::HttpResponse& reply);

}  // namespace velmora::onedrive
