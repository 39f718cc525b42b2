#include <fmt/format.h>

#include <algorithm>
#include <velmora/onedrive/onedrive_backend.hpp>
#include <velmora/storage/http_status.hpp>
#include <velmora/storage/storage_error_from_http.hpp>
#include <velmora/storage/with_retry.hpp>

#include "graph_exchange.hpp"
#include "graph_path.hpp"
#include "graph_reply.hpp"
#include "graph_request.hpp"
#include "upload_session.hpp"

namespace velmora::onedrive {

using storage::HttpMethod;
using storage::HttpRequest;
using storage::HttpResponse;
using storage::Result;

namespace {

std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

Task<Result<void>> OneDriveBackend::put(std::string_view key, std::span<const std::uint8_t> bytes) {
    const Result<std::string> path = checked_key(key);
    if (!path) co_return std::unexpected(path.error());
    if (bytes.size() <= kSimpleUploadLimit) co_return co_await put_simple(key, *path, bytes);
    co_return co_await put_in_session(key, *path, bytes);
}

Task<Result<void>> OneDriveBackend::put_simple(std::string_view key, std::string_view path,
                                               std::span<const std::uint8_t> bytes) {
    HttpRequest upload = graph_request(
        HttpMethod::Put,
        item_url(graph_base_, path, "content") + "?@microsoft.graph.conflictBehavior=replace",
        kMaxReplyBytes);
    upload.headers.push_back({"Content-Type", "application/octet-stream"});
    upload.body = bytes;
    co_return co_await graph_exchange<void>(
        session_, retry_, upload, [&](const HttpResponse& reply) -> Result<void> {
            if (storage::is_success(reply.status)) return {};
            return std::unexpected(refused_reply("upload", key, reply));
        });
}

// Each attempt opens a new session and sends the object from its first byte.
Task<Result<void>> OneDriveBackend::put_in_session(std::string_view key, std::string_view path,
                                                   std::span<const std::uint8_t> bytes) {
    HttpRequest create = graph_request(
        HttpMethod::Post, item_url(graph_base_, path, "createUploadSession"), kMaxReplyBytes);
    create.headers.push_back({"Content-Type", "application/json"});
    create.body = as_bytes(kSessionRequestBody);
    co_return co_await storage::with_retry(retry_, [&]() -> Task<Result<void>> {
        const Result<HttpResponse> reply = co_await session_.send(create);
        if (!reply) co_return std::unexpected(reply.error());
        if (!storage::is_success(reply->status)) {
            co_return std::unexpected(refused_reply("createUploadSession", key, *reply));
        }
        const Result<std::string> upload_url = read_upload_url(reply->body_text());
        if (!upload_url) co_return std::unexpected(upload_url.error());
        const Result<void> sent = co_await send_pieces(key, *upload_url, bytes);
        if (!sent) co_await cancel_session(*upload_url);
        co_return sent;
    });
}

// The pieces go to the session's own address, which needs no bearer token.
Task<Result<void>> OneDriveBackend::send_pieces(std::string_view key, const std::string& upload_url,
                                                std::span<const std::uint8_t> bytes) const {
    const std::size_t total = bytes.size();
    for (std::size_t start = 0; start < total;) {
        const std::size_t end = std::min(start + kPieceLength, total);
        HttpRequest piece = graph_request(HttpMethod::Put, upload_url, kMaxReplyBytes);
        piece.headers.push_back({"Content-Range", content_range(start, end, total)});
        piece.body = bytes.subspan(start, end - start);
        const storage::HttpResult reply = co_await session_.http().send(piece);
        if (!reply) co_return std::unexpected(storage::storage_error_from_http(reply.error()));
        if (!storage::is_success(reply->status)) {
            co_return std::unexpected(refused_reply(
                "upload session", fmt::format("{} [{}..{}]", key, start, end), *reply));
        }
        start = end;
    }
    co_return Result<void>{};
}

// Whatever the answer, the attempt ends with the pieces' failure.
Task<void> OneDriveBackend::cancel_session(const std::string& upload_url) const {
    const HttpRequest cancel = graph_request(HttpMethod::Delete, upload_url, kMaxReplyBytes);
    [[maybe_unused]] const storage::HttpResult ignored = co_await session_.http().send(cancel);
}

}  // namespace velmora::onedrive
