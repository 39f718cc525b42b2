#pragma once
// retry_after_delay: the server-imposed pause of a reply (status 429, or 503 where a back end
// says so), always a RateLimited error of 1 to 30 whole seconds. The "retry-after" header must
// be whole seconds, optionally after one "+"; a missing header, an HTTP-date, a sign "-",
// blanks, bytes outside tab and 0x20-0x7E, zero or a value beyond 64 bits all give 1 s, and
// values above 30 give 30 s.

#include <span>
#include <velmora/storage/http_header.hpp>
#include <velmora/storage/storage_error.hpp>

namespace velmora::storage {

[[nodiscard]] StorageError retry_after_delay(std::span<const HttpHeader> reply_headers);

}  // namespace velmora::storage
