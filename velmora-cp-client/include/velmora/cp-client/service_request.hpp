#pragma once
// The standard sequence of every account-service request, as one routine:
//   1. the base address must be https, or plain http to this computer, with no user name or
//      password before the host; any other address fails at once with Backend "builder error";
//   2. the address is the base, the path ("/v1/...") and the query pairs, form-encoded in
//      order;
//   3. with a token, the header "Authorization: Bearer <token>" is built for this send only and
//      wiped afterwards; it never shows in a text;
//   4. a body goes with its Content-Type when one is given (none otherwise);
//   5. the request runs under its own time-out when it has one, else the client's;
//   6. a failure before any reply is Offline or Backend (service_failure.hpp); the reply's head
//      is then judged: a 404 when missing objects are NotFound (the session cells are then left
//      alone), the answer status, then the request's status rule; a body that broke off after
//      a head that passed is Backend "request or response body error", never Offline.
// Nothing is retried or logged. The reply comes back with its whole body, at most
// max_response_bytes long.
//
// The token, the body and the request's texts are borrowed until the await completes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>
#include <velmora/crypto/locked_text.hpp>
#include <velmora/storage/form_urlencoding.hpp>
#include <velmora/storage/http_client.hpp>
#include <velmora/storage/http_request.hpp>
#include <velmora/storage/http_response.hpp>
#include <velmora/storage/result.hpp>
#include <velmora/types/task.hpp>

namespace velmora::cp_client {

// Records and chunks are read whole into memory up to this size; JSON answers up to the other.
inline constexpr std::size_t kMaxObjectBytes = std::size_t{64} << 20;
inline constexpr std::size_t kMaxJsonBytes = std::size_t{16} << 20;

enum class StatusRule : std::uint8_t {
    Session,  // check_service_status: calls made for a signed-in account
    Refusal,  // check_refusal: calls made without a session
    None,     // every reply passes: the caller judges it (the reachability probe)
};

struct ServiceRequest {
    storage::HttpMethod method = storage::HttpMethod::Get;
    std::string_view path = {};
    std::vector<storage::QueryPair> query = {};
    std::span<const std::uint8_t> body = {};
    std::string_view content_type = {};  // "" for none
    std::optional<std::chrono::milliseconds> timeout = {};
    std::size_t max_response_bytes = kMaxJsonBytes;
    StatusRule status_rule = StatusRule::Session;
    bool missing_is_not_found = false;  // a 404 is NotFound, judged before the status rule
    // A status that is an answer for the caller (409: the account exists; 403: a fresh second
    // factor is due), given back before the status rule.
    std::optional<std::uint16_t> answer_status = {};
};

struct ServiceTarget {
    std::string_view base_url;
    const crypto::LockedText* token = nullptr;  // null: no Authorization header
    const storage::HttpClient* http = nullptr;
};

// Whether requests may go to this base address at all (step 1).
[[nodiscard]] bool base_address_allowed(std::string_view base_url);

[[nodiscard]] Task<storage::Result<storage::HttpResponse>> send_service_request(
    ServiceTarget target, const ServiceRequest& request);

}  // namespace velmora::cp_client
