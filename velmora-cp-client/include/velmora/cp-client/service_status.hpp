#pragma once
// The status rule of the account service, applied to the head of every reply on a call made
// for a signed-in account (check_service_status):
//   1. a valid "x-session-expires" header is stored as the session expiry, whatever the status;
//   2. 401 marks the session expired and fails with SessionExpired;
//   3. 400 to 599 fail with Backend and the status text;
//   4. any other status that is not 2xx (a 3xx, which is never followed) fails with Backend
//      "error following redirect for url (...)"; 2xx passes.
// check_refusal is the rule of calls made without a session: steps 3 and 4 only, so 401 is a
// client error like any other and the session cells are not touched.
//
// session_expires_header reads the first "x-session-expires" value: printable ASCII and tabs
// only, blanks around it dropped, then an unsigned decimal number with at most one leading "+"
// that fits 64 bits; anything else gives nothing.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <velmora/storage/http_error.hpp>
#include <velmora/storage/http_header.hpp>
#include <velmora/storage/http_response.hpp>
#include <velmora/storage/result.hpp>

namespace velmora::cp_client {

// The part of a reply the rules look at: a whole response or the head of one whose body failed.
struct ReplyHead {
    std::uint16_t status = 0;
    std::string_view reason;
    std::span<const storage::HttpHeader> headers;
};

[[nodiscard]] ReplyHead head_of(const storage::HttpResponse& response);
[[nodiscard]] ReplyHead head_of(const storage::HttpReplyHead& head);

[[nodiscard]] std::optional<std::uint64_t> session_expires_header(
    std::span<const storage::HttpHeader> headers);

[[nodiscard]] storage::Result<void> check_service_status(const ReplyHead& head,
                                                         std::string_view url);

[[nodiscard]] storage::Result<void> check_refusal(const ReplyHead& head, std::string_view url);

}  // namespace velmora::cp_client
