#pragma once
// How a failed account-service request reads. Offline when the service could not be reached
// (storage_error_from_http's rule: connection failure, time-out, failure while sending);
// SessionExpired for a 401 (service_status.hpp); Backend with one of these texts for all else:
//
//   "builder error"                                        the request could not be formed
//   "error sending request for url (URL)"                  another failure before the reply
//   "error following redirect for url (URL)"               a 3xx: redirects are not followed
//   "HTTP status client error (404 Not Found) for url (URL)"      status 400 to 499
//   "HTTP status server error (503 Service Unavailable) for url (URL)"  status 500 to 599
//   "request or response body error"                       the body broke off after the head
//   "error decoding response body"                         the body is not the expected record
//
// The status's reason phrase is the one the server sent, the standard one when it sent none.

#include <cstdint>
#include <string>
#include <string_view>
#include <velmora/storage/http_error.hpp>
#include <velmora/storage/storage_error.hpp>

namespace velmora::cp_client {

inline constexpr std::string_view kBuilderError = "builder error";
inline constexpr std::string_view kBodyError = "request or response body error";
inline constexpr std::string_view kDecodeError = "error decoding response body";

[[nodiscard]] std::string redirect_error_text(std::string_view url);
[[nodiscard]] std::string status_error_text(std::uint16_t status, std::string_view reason,
                                            std::string_view url);

// A failure that came after a reply had arrived: Backend with the text, never Offline.
[[nodiscard]] storage::StorageError store_error_text(std::string_view text);

// A failure of the HTTP client before any reply, classed by storage_error_from_http.
[[nodiscard]] storage::StorageError send_failure(const storage::HttpError& error,
                                                 std::string_view url);

}  // namespace velmora::cp_client
