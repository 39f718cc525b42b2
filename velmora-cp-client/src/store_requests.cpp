/*
 * Builds the service requests for objects, listings and history and decodes the replies. Each
 * request is a ServiceRequest awaited through send_service_request, whose errors are passed on,
 * except that delete_object takes NotFound as success. remove_listed sends nothing itself but
 * combines list_keys with delete_object. Paths, keys and bytes come in as views, so callers keep
 * them alive until the task ends.
 */
#include "store_requests.hpp"

#include <fmt/format.h>

#include <velmora/cp-client/service_failure.hpp>

#include "listing_reply.hpp"

namespace velmora::cp_client {

using storage::HttpMethod;
using storage::HttpResponse;
using storage::Result;
using storage::StorageError;
using storage::StorageErrorKind;

Task<Result<std::vector<std::uint8_t>>> fetch_object(ServiceTarget target, std::string_view path,
                                                      std::string_view key,
                                                      std::optional<std::uint64_t> stamp) {
    // Held in a named local so that the text outlives the await that sends the query.
    const std::string stamp_text = stamp ? std::to_string(*stamp) : std::string();
    ServiceRequest request{.method = HttpMethod::Get, .path = path, .query = {{"key", key}}};
    if (stamp) request.query.push_back({"at", stamp_text});
    // The same limit that store_object puts on what it sends, so an object stored through it fits
    // when it is fetched.
    request.max_response_bytes = kMaxObjectBytes;
    // Lets callers tell an absent object, reported as NotFound, from a failed request.
    request.missing_is_not_found = true;
    Result<HttpResponse> reply = co_await send_service_request(target, request);
    if (!reply) co_return std::unexpected(reply.error());
    co_return std::move(reply->body);
}

Task<Result<void>> store_object(ServiceTarget target, std::string_view path, std::string_view key,
                                std::span<const std::uint8_t> bytes, bool checkpoint) {
    // An object of exactly kMaxObjectBytes still goes out; one byte more is refused before any
    // request is made.
    if (bytes.size() > kMaxObjectBytes) {
        co_return std::unexpected(StorageError::backend(fmt::format(
            "oggetto di {} byte oltre il limite di {} byte del servizio", bytes.size(),
            kMaxObjectBytes)));
    }
    ServiceRequest request{
        .method = HttpMethod::Put, .path = path, .query = {{"key", key}}, .body = bytes};
    // For a plain store the parameter is left out altogether, not sent as "0".
    if (checkpoint) request.query.push_back({"checkpoint", "1"});
    const Result<HttpResponse> reply = co_await send_service_request(target, request);
    if (!reply) co_return std::unexpected(reply.error());
    co_return Result<void>{};
}

Task<Result<void>> delete_object(ServiceTarget target, std::string_view path,
                                 std::string_view key) {
    // A 404 is the object already gone, which is what the caller asked for.
    const ServiceRequest request{.method = HttpMethod::Delete,
                                 .path = path,
                                 .query = {{"key", key}},
                                 .missing_is_not_found = true};
    const Result<HttpResponse> reply = co_await send_service_request(target, request);
    if (!reply && reply.error().kind != StorageErrorKind::NotFound) {
        co_return std::unexpected(reply.error());
    }
    co_return Result<void>{};
}

Task<Result<std::vector<std::string>>> list_keys(ServiceTarget target, std::string_view path,
                                                 std::string_view prefix) {
    const ServiceRequest request{
        .method = HttpMethod::Get, .path = path, .query = {{"prefix", prefix}}};
    const Result<HttpResponse> reply = co_await send_service_request(target, request);
    if (!reply) co_return std::unexpected(reply.error());
    std::optional<std::vector<std::string>> keys = read_list_reply(reply->body);
    // A body that cannot be read is an error, not an empty list, which would look like a store
    // without matching keys.
    if (!keys) co_return std::unexpected(store_error_text(kDecodeError));
    co_return std::move(*keys);
}

// Works from a single listing taken before the first delete, so a key stored after it is not
// removed. An empty prefix matches every listed key.
Task<Result<void>> remove_listed(ServiceTarget target, StorePaths paths, std::string_view prefix) {
    const Result<std::vector<std::string>> keys = co_await list_keys(target, paths.listing, prefix);
    if (!keys) co_return std::unexpected(keys.error());
    for (const std::string& key : *keys) {
        // The service matches prefixes its own way; nothing outside the prefix is deleted.
        if (!key.starts_with(prefix)) continue;
        // With the prefix "a/" and a listing of "a/1", "ab" and "a/2", two deletes are sent. The
        // first failure ends the loop with the earlier keys already gone; calling again is
        // possible, since a key that is missing counts as removed.
        const Result<void> removed = co_await delete_object(target, paths.object, key);
        if (!removed) co_return removed;
    }
    co_return Result<void>{};
}

// The stamps name versions of the key; fetch_object takes one as its stamp and sends it as "at".
Task<Result<std::vector<std::uint64_t>>> fetch_history(ServiceTarget target,
                                                       std::string_view key) {
    const ServiceRequest request{
        .method = HttpMethod::Get, .path = "/v1/history", .query = {{"key", key}}};
    const Result<HttpResponse> reply = co_await send_service_request(target, request);
    if (!reply) co_return std::unexpected(reply.error());
    std::optional<std::vector<std::uint64_t>> stamps = read_history_reply(reply->body);
    if (!stamps) co_return std::unexpected(store_error_text(kDecodeError));
    co_return std::move(*stamps);
}

}  // namespace velmora::cp_client
