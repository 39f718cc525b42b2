/*
 * Sends one request to the account service and returns its response or a StorageError.
 * send_service_request checks the base address, builds URL and headers, awaits the HTTP client and
 * has judge decide on the reply's status. The ServiceRequest steers that decision through
 * missing_is_not_found, answer_status and status_rule, tried in this order.
 */
#include <velmora/cp-client/service_failure.hpp>
#include <velmora/cp-client/service_request.hpp>
#include <velmora/cp-client/service_status.hpp>
#include <velmora/storage/bearer_value.hpp>
#include <velmora/storage/credential_transport.hpp>

namespace velmora::cp_client {

using storage::HttpResponse;
using storage::Result;
using storage::StorageError;

namespace {

constexpr std::uint16_t kNotFound = 404;

// Searches only the part between "://" and the first '/', '?' or '#'. In "u@host/x" the '@'
// counts; in "host/x@y" it belongs to the path and does not.
bool has_user_info(std::string_view url) {
    const std::size_t mark = url.find("://");
    if (mark == std::string_view::npos) return false;
    const std::string_view rest = url.substr(mark + 3);
    return rest.substr(0, rest.find_first_of("/?#")).find('@') != std::string_view::npos;
}

// Address and path are joined with no slash added or removed, so a base address ending in '/'
// would double the one that begins a path such as "/v1/history".
std::string request_url(std::string_view base_url, const ServiceRequest& request) {
    std::string url(base_url);
    url += request.path;
    if (!request.query.empty()) {
        url += '?';
        url += storage::form_urlencoded_query(request.query);
    }
    return url;
}

Result<void> judge(const ReplyHead& head, const ServiceRequest& request, std::string_view url) {
    // Has to precede the status rule, under which a 404 would become a general refusal instead of
    // NotFound.
    if (request.missing_is_not_found && head.status == kNotFound) {
        return std::unexpected(StorageError::not_found());
    }
    // The status the request names as an answer passes even where its rule would refuse it.
    if (request.answer_status == head.status) return {};
    switch (request.status_rule) {
        case StatusRule::Session:
            return check_service_status(head, url);
        case StatusRule::Refusal:
            return check_refusal(head, url);
        case StatusRule::None:
            return {};
    }
    return {};
}

}  // namespace

bool base_address_allowed(std::string_view base_url) {
    return storage::may_carry_credentials(base_url) && !has_user_info(base_url);
}

// The request is taken by reference and read again after the await, so the caller keeps it alive
// until the task is done.
Task<Result<HttpResponse>> send_service_request(ServiceTarget target,
                                                const ServiceRequest& request) {
    if (!base_address_allowed(target.base_url)) {
        co_return std::unexpected(store_error_text(kBuilderError));
    }
    storage::HttpRequest http_request;
    http_request.method = request.method;
    http_request.url = request_url(target.base_url, request);
    // Must stay the first header added: its value is wiped through front() after the send.
    if (target.token != nullptr) {
        http_request.headers.push_back({"Authorization", storage::bearer_value(*target.token)});
    }
    if (!request.content_type.empty()) {
        http_request.headers.push_back({"Content-Type", std::string(request.content_type)});
    }
    http_request.body = request.body;
    http_request.max_response_bytes = request.max_response_bytes;
    http_request.timeout = request.timeout;

    storage::HttpResult reply = co_await target.http->send(http_request);
    // The header value is a copy of the token in plain text, wiped before either outcome is
    // handled.
    if (target.token != nullptr) crypto::wipe_copy(http_request.headers.front().value);
    const std::string& url = http_request.url;
    if (!reply) {
        const storage::HttpError& failure = reply.error();
        // Without a head no status arrived, so the transport error is reported. With one, the
        // status is judged first: under the Session rule a 401 whose body broke off still ends the
        // session, and kBodyError is left for heads that pass.
        if (!failure.head) co_return std::unexpected(send_failure(failure, url));
        const Result<void> judged = judge(head_of(*failure.head), request, url);
        if (!judged) co_return std::unexpected(judged.error());
        co_return std::unexpected(store_error_text(kBodyError));
    }
    const Result<void> judged = judge(head_of(*reply), request, url);
    if (!judged) co_return std::unexpected(judged.error());
    co_return std::move(*reply);
}

}  // namespace velmora::cp_client
