/*
 * Judges the head of a service reply and keeps the session state in step with it. Both head_of
 * overloads bring their input to a ReplyHead, so full responses and bare heads are treated alike.
 * check_service_status records the expiry header and a 401, then leaves the remaining statuses to
 * check_refusal, which does not touch the session.
 */
#include <algorithm>
#include <charconv>
#include <velmora/cp-client/service_failure.hpp>
#include <velmora/cp-client/service_status.hpp>
#include <velmora/storage/http_status.hpp>
#include <velmora/storage/session_expiry.hpp>

namespace velmora::cp_client {

using storage::Result;
using storage::StorageError;

namespace {

constexpr std::uint16_t kUnauthorized = 401;

// Bytes from 0x80 up fail whether char is signed or not: they are negative or above 0x7e.
bool printable_or_tab(char c) {
    return c == '\t' || (c >= 0x20 && c <= 0x7e);
}

std::string_view trim_white_space(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    // Blank text has no first character to keep; npos must not reach substr.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

ReplyHead head_of(const storage::HttpResponse& response) {
    return {response.status, response.reason, response.headers};
}

ReplyHead head_of(const storage::HttpReplyHead& head) {
    return {head.status, head.reason, head.headers};
}

// Takes decimal digits with blanks around them and one leading '+': " +1700 " gives 1700, while
// "-5", "12a", "+" and "++5" give nullopt.
std::optional<std::uint64_t> session_expires_header(std::span<const storage::HttpHeader> headers) {
    const std::optional<std::string_view> value = storage::find_header(headers, "x-session-expires");
    if (!value || !std::ranges::all_of(*value, printable_or_tab)) return std::nullopt;
    std::string_view digits = trim_white_space(*value);
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t seconds = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
    // Only digits are left here, so what can still fail is the range: 18446744073709551616, one
    // above the largest 64-bit value, gives nullopt.
    if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return seconds;
}

Result<void> check_refusal(const ReplyHead& head, std::string_view url) {
    if (head.status >= 400 && head.status <= 599) {
        return std::unexpected(store_error_text(status_error_text(head.status, head.reason, url)));
    }
    // What is neither an error status nor a success, such as 302, is reported as a redirect.
    if (!storage::is_success(head.status)) {
        return std::unexpected(store_error_text(redirect_error_text(url)));
    }
    return {};
}

Result<void> check_service_status(const ReplyHead& head, std::string_view url) {
    // Done before the 401 check, so an expiry is recorded whatever the status; on a 401
    // mark_session_expired comes last.
    if (const std::optional<std::uint64_t> expiry = session_expires_header(head.headers)) {
        storage::set_session_expiry(*expiry);
    }
    if (head.status == kUnauthorized) {
        storage::mark_session_expired();
        return std::unexpected(StorageError::session_expired());
    }
    return check_refusal(head, url);
}

}  // namespace velmora::cp_client
