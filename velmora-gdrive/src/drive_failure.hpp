#pragma once
// drive_failure: the error of a Drive reply whose status the request does not expect. Status
// 429, or 403 whose body names a rate limit ("userRateLimitExceeded", "rateLimitExceeded"), is
// RateLimited for 2 s (Drive sends no usable pause); any other status is Backend "<what>: <status
// text> <body excerpt>", what naming the request ("files.list", "download <id>", ...).

#include <chrono>
#include <cstdint>
#include <string_view>
#include <velmora/storage/storage_error.hpp>

namespace velmora::gdrive {

inline constexpr std::chrono::seconds kDriveRateLimitPause{2};

[[nodiscard]] storage::StorageError drive_failure(std::string_view what, std::uint16_t status,
                                                  std::string_view body);

}  // namespace velmora::gdrive
