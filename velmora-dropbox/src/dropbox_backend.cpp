#include <fmt/format.h>

#include <algorithm>
#include <velmora/dropbox/dropbox_backend.hpp>
#include <velmora/storage/body_excerpt.hpp>
#include <velmora/storage/http_status.hpp>
#include <velmora/storage/retry_after.hpp>
#include <velmora/storage/retry_policy.hpp>
#include <velmora/storage/storage_error_from_http.hpp>
#include <velmora/storage/with_retry.hpp>

#include "dropbox_args.hpp"
#include "dropbox_path.hpp"
#include "list_folder_page.hpp"
#include "space_usage.hpp"

namespace velmora::dropbox {

using storage::HttpRequest;
using storage::HttpResponse;
using storage::QuotaInfo;
using storage::Result;
using storage::StorageError;

namespace {

constexpr std::chrono::milliseconds kRequestTimeout{60'000};
constexpr std::chrono::milliseconds kConnectTimeout{10'000};
// Replies are read whole into memory: objects up to this size, every other reply far less.
constexpr std::size_t kMaxObjectBytes = std::size_t{256} << 20;
constexpr std::size_t kMaxOtherReplyBytes = std::size_t{16} << 20;

constexpr std::uint16_t kConflict = 409;
constexpr std::uint16_t kTooManyRequests = 429;

std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool is_not_found(const HttpResponse& reply) {
    return reply.status == kConflict &&
           reply.body_text().find("not_found") != std::string_view::npos;
}

StorageError refused(std::string_view operation, std::string_view subject,
                     const HttpResponse& reply) {
    return StorageError::backend(fmt::format("{} {}: {} {}", operation, subject,
                                             storage::status_text(reply.status),
                                             storage::body_excerpt(reply.body_text())));
}

StorageError empty_key() {
    return StorageError::backend("chiave vuota: non indica alcun oggetto");
}

storage::OAuthSessionOptions session_options(std::string app_key, DropboxBackendOptions& options) {
    return {.endpoint = storage::dropbox_token_endpoint(std::move(app_key), options.api_origin),
            .bearer_origins = {options.api_origin, options.content_origin},
            .on_refresh_token_rotated = std::move(options.on_refresh_token_rotated),
            .clock = {}};
}

}  // namespace

DropboxBackend::DropboxBackend(std::string id, std::string app_key,
                               crypto::LockedText refresh_token, DropboxBackendOptions options,
                               storage::HttpClient http)
    : id_(std::move(id)),
      api_origin_(options.api_origin),
      content_origin_(options.content_origin),
      session_(std::move(http), std::move(refresh_token),
               session_options(std::move(app_key), options)) {}

HttpRequest DropboxBackend::call(std::string_view origin, std::string_view path) const {
    HttpRequest request;
    request.method = storage::HttpMethod::Post;
    request.url = std::string(origin) + std::string(path);
    request.max_response_bytes = kMaxOtherReplyBytes;
    return request;
}

// One request under the retry rule; judge turns a reply into the attempt's result.
template <class T, class Judge>
Task<Result<T>> DropboxBackend::exchange(const HttpRequest& request, Judge judge) {
    co_return co_await storage::with_retry(storage::kCloudRetryPolicy, [&]() -> Task<Result<T>> {
        Result<HttpResponse> reply = co_await session_.send(request);
        if (!reply) co_return std::unexpected(reply.error());
        co_return judge(*reply);
    });
}

Task<Result<void>> DropboxBackend::put(std::string_view key, std::span<const std::uint8_t> bytes) {
    const std::optional<std::string> path = dropbox_key_path(key);
    if (!path) co_return std::unexpected(empty_key());
    HttpRequest upload = call(content_origin_, "/2/files/upload");
    upload.headers = {{"Dropbox-API-Arg", upload_arg(*path)},
                      {"Content-Type", "application/octet-stream"}};
    upload.body = bytes;
    co_return co_await exchange<void>(upload, [&](const HttpResponse& reply) -> Result<void> {
        if (storage::is_success(reply.status)) return {};
        if (reply.status == kTooManyRequests) {
            return std::unexpected(storage::retry_after_delay(reply.headers));
        }
        return std::unexpected(refused("upload", key, reply));
    });
}

Task<Result<std::vector<std::uint8_t>>> DropboxBackend::get(std::string_view key) {
    const std::optional<std::string> path = dropbox_key_path(key);
    if (!path) co_return std::unexpected(empty_key());
    HttpRequest download = call(content_origin_, "/2/files/download");
    download.headers = {{"Dropbox-API-Arg", path_arg(*path)}};
    download.max_response_bytes = kMaxObjectBytes;
    co_return co_await exchange<std::vector<std::uint8_t>>(
        download, [&](HttpResponse& reply) -> Result<std::vector<std::uint8_t>> {
            if (storage::is_success(reply.status)) return std::move(reply.body);
            if (reply.status == kTooManyRequests) {
                return std::unexpected(storage::retry_after_delay(reply.headers));
            }
            if (is_not_found(reply)) return std::unexpected(StorageError::not_found());
            return std::unexpected(refused("download", key, reply));
        });
}

Task<Result<void>> DropboxBackend::remove(std::string_view key) {
    const std::optional<std::string> path = dropbox_key_path(key);
    if (!path) co_return std::unexpected(empty_key());
    const std::string argument = path_arg(*path);
    HttpRequest remove = call(api_origin_, "/2/files/delete_v2");
    remove.headers = {{"Content-Type", "application/json"}};
    remove.body = as_bytes(argument);
    co_return co_await exchange<void>(remove, [&](const HttpResponse& reply) -> Result<void> {
        // An object already gone is what the caller wants.
        if (storage::is_success(reply.status) || is_not_found(reply)) return {};
        return std::unexpected(refused("delete", key, reply));
    });
}

Task<Result<void>> DropboxBackend::remove_prefix(std::string_view prefix) {
    const std::string_view folder = prefix_remainder(prefix);
    if (folder.empty()) {
        co_return std::unexpected(StorageError::backend(
            "prefisso vuoto rifiutato: rimuoverebbe l'intera cartella dell'applicazione"));
    }
    const std::string argument = path_arg(std::string("/").append(folder));
    HttpRequest remove = call(api_origin_, "/2/files/delete_v2");
    remove.headers = {{"Content-Type", "application/json"}};
    remove.body = as_bytes(argument);
    co_return co_await exchange<void>(remove, [&](const HttpResponse& reply) -> Result<void> {
        if (storage::is_success(reply.status) || is_not_found(reply)) return {};
        return std::unexpected(refused("delete (prefix)", folder, reply));
    });
}

Task<Result<QuotaInfo>> DropboxBackend::quota() {
    const HttpRequest usage = call(api_origin_, "/2/users/get_space_usage");
    const Result<QuotaInfo> quota =
        co_await exchange<QuotaInfo>(usage, [](const HttpResponse& reply) -> Result<QuotaInfo> {
            if (!storage::is_success(reply.status)) return QuotaInfo{};
            return read_space_usage(reply.body_text());
        });
    co_return quota ? *quota : QuotaInfo{};
}

Task<Result<std::vector<std::string>>> DropboxBackend::list(std::string_view prefix) {
    const ListingStart start = listing_start(prefix);
    Result<std::vector<std::string>> keys = co_await list_folder(start.folder_path);
    if (keys && !start.key_prefix.empty()) {
        std::erase_if(*keys,
                      [&](const std::string& key) { return !key.starts_with(start.key_prefix); });
    }
    co_return keys;
}

Task<Result<std::vector<std::string>>> DropboxBackend::list_folder(const std::string& folder_path) {
    std::vector<std::string> keys;
    std::string_view call_path = "/2/files/list_folder";
    std::string argument = list_folder_arg(folder_path);
    for (;;) {
        HttpRequest page_request = call(api_origin_, call_path);
        page_request.headers = {{"Content-Type", "application/json"}};
        page_request.body = as_bytes(argument);
        Result<ListFolderPage> page = co_await exchange<ListFolderPage>(
            page_request, [](const HttpResponse& reply) -> Result<ListFolderPage> {
                if (storage::is_success(reply.status)) {
                    return read_list_folder_page(reply.body_text());
                }
                // The folder does not exist: nothing under it.
                if (is_not_found(reply)) return ListFolderPage{};
                return std::unexpected(StorageError::backend(
                    fmt::format("list_folder: {} {}", storage::status_text(reply.status),
                                storage::body_excerpt(reply.body_text()))));
            });
        if (!page) co_return std::unexpected(page.error());
        std::ranges::move(page->keys, std::back_inserter(keys));
        if (!page->has_more) co_return keys;
        call_path = "/2/files/list_folder/continue";
        argument = list_folder_continue_arg(page->cursor);
    }
}

Result<std::shared_ptr<DropboxBackend>> dropbox_backend_new(std::string id, std::string app_key,
                                                            crypto::LockedText refresh_token,
                                                            DropboxBackendOptions options) {
    auto http = storage::HttpClient::create({.request_timeout = kRequestTimeout,
                                             .connect_timeout = kConnectTimeout,
                                             .ca_bundle_path = {}});
    if (!http) return std::unexpected(storage::storage_error_from_http(http.error()));
    return std::make_shared<DropboxBackend>(std::move(id), std::move(app_key),
                                            std::move(refresh_token), std::move(options),
                                            std::move(*http));
}

}  // namespace velmora::dropbox
