#pragma once
// S3 Object Lock: the two headers that ask the store to keep a written object unchanged and
// undeletable (COMPLIANCE mode) until a retain-until instant.
//
// retain_until_text: the instant advanced by whole days (86,400 s each, time of day kept),
// written as RFC 3339 in UTC: "2026-04-29T23:59:59.5Z", the fraction only when the
// nanoseconds are not zero, without its trailing zeros. Backend error when the result falls
// outside the years 0 to 9999.
//
// object_lock_headers: "x-amz-object-lock-mode: COMPLIANCE" and
// "x-amz-object-lock-retain-until-date" with the retain-until text of that instant. The back
// end asks for them anew for every request, so each upload is kept for the full retention
// counted from its own time.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>
#include <velmora/storage/http_header.hpp>
#include <velmora/storage/result.hpp>

namespace velmora::s3 {

[[nodiscard]] storage::Result<std::string> retain_until_text(
    std::chrono::system_clock::time_point instant, std::uint32_t retention_days);

[[nodiscard]] storage::Result<std::vector<storage::HttpHeader>> object_lock_headers(
    std::chrono::system_clock::time_point now, std::uint32_t retention_days);

}  // namespace velmora::s3
