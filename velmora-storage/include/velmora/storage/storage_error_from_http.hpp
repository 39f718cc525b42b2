#pragma once
// storage_error_from_http: the one rule that turns a failure of HttpClient into a StorageError.
// Offline when the server could not be reached (Timeout, Connect, Send); Backend carrying the
// client's text for every other failure (a request that could not be formed, a reply body
// broken off or over its limit, a cancelled request).

#include <velmora/storage/http_error.hpp>
#include <velmora/storage/storage_error.hpp>

namespace velmora::storage {

[[nodiscard]] StorageError storage_error_from_http(const HttpError& error);

}  // namespace velmora::storage
