#include "drive_failure.hpp"

#include <fmt/format.h>

#include <velmora/storage/body_excerpt.hpp>
#include <velmora/storage/http_status.hpp>

namespace velmora::gdrive {

namespace {

bool names_rate_limit(std::string_view body) {
    return body.find("userRateLimitExceeded") != std::string_view::npos ||
           body.find("rateLimitExceeded") != std::string_view::npos;
}

}  // namespace

storage::StorageError drive_failure(std::string_view what, std::uint16_t status,
                                    std::string_view body) {
    if (status == 429 || (status == 403 && names_rate_limit(body))) {
        return storage::StorageError::rate_limited(kDriveRateLimitPause);
    }
    return storage::StorageError::backend(
        fmt::format("{}: {} {}", what, storage::status_text(status), storage::body_excerpt(body)));
}

}  // namespace velmora::gdrive
