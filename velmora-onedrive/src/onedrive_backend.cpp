#include <fmt/format.h>

#include <chrono>
#include <iterator>
#include <optional>
#include <velmora/onedrive/onedrive_backend.hpp>
#include <velmora/storage/http_status.hpp>
#include <velmora/storage/object_key.hpp>
#include <velmora/storage/storage_error_from_http.hpp>
#include <velmora/storage/url_origin.hpp>
#include <velmora/storage/with_retry.hpp>

#include "children_page.hpp"
#include "drive_quota.hpp"
#include "graph_exchange.hpp"
#include "graph_path.hpp"
#include "graph_reply.hpp"
#include "graph_request.hpp"
#include "listing_start.hpp"

namespace velmora::onedrive {

using storage::HttpMethod;
using storage::HttpRequest;
using storage::HttpResponse;
using storage::QuotaInfo;
using storage::Result;
using storage::StorageError;
using storage::url_origin;

namespace {

constexpr std::chrono::milliseconds kRequestTimeout{60'000};
constexpr std::chrono::milliseconds kConnectTimeout{10'000};

// $select=name,folder&$top=999 in the query's form encoding.
constexpr std::string_view kChildrenQuery = "?%24select=name%2Cfolder&%24top=999";
constexpr std::string_view kQuotaQuery = "?%24select=quota";

storage::OAuthSessionOptions session_options(std::string client_id, OneDriveOptions& options) {
    storage::OAuthSessionOptions session;
    session.endpoint =
        storage::microsoft_token_endpoint(std::move(client_id), options.login_origin);
    session.bearer_origins = {options.graph_origin};
    session.on_refresh_token_rotated = std::move(options.on_refresh_token_rotated);
    return session;
}

StorageError refused_path(std::string_view what, std::string_view text) {
    return StorageError::backend(fmt::format("{} non ammesso: {}", what, storage::quote_key(text)));
}

// Graph answers a content request with a redirect to a short-lived download address.
std::optional<std::string> redirect_location(const HttpResponse& reply) {
    if (reply.status != 301 && reply.status != 302 && reply.status != 303 && reply.status != 307 &&
        reply.status != 308) {
        return std::nullopt;
    }
    const std::optional<std::string_view> location = reply.header("location");
    if (!location || location->find("://") == std::string_view::npos) return std::nullopt;
    return std::string(*location);
}

Result<std::vector<std::uint8_t>> object_bytes(std::string_view key, HttpResponse& reply) {
    if (storage::is_success(reply.status)) return std::move(reply.body);
    if (reply.status == 404) return std::unexpected(StorageError::not_found());
    return std::unexpected(refused_reply("download", key, reply));
}

}  // namespace

OneDriveBackend::OneDriveBackend(std::string id, std::string client_id, storage::HttpClient http,
                                 crypto::LockedText refresh_token, OneDriveOptions options)
    : id_(std::move(id)),
      graph_base_(options.graph_origin + "/v1.0"),
      retry_(options.retry),
      session_(std::move(http), std::move(refresh_token),
               session_options(std::move(client_id), options)) {}

std::shared_ptr<const crypto::LockedText> OneDriveBackend::refresh_token() const {
    return session_.refresh_token();
}

Task<Result<std::vector<std::uint8_t>>> OneDriveBackend::get(std::string_view key) {
    const Result<std::string> path = checked_key(key);
    if (!path) co_return std::unexpected(path.error());
    const HttpRequest content =
        graph_request(HttpMethod::Get, item_url(graph_base_, *path, "content"), kMaxObjectBytes);
    co_return co_await storage::with_retry(
        retry_, [&]() -> Task<Result<std::vector<std::uint8_t>>> {
            Result<HttpResponse> reply = co_await session_.send(content);
            if (!reply) co_return std::unexpected(std::move(reply.error()));
            const std::optional<std::string> location = redirect_location(*reply);
            if (location) reply = co_await download(*location);
            if (!reply) co_return std::unexpected(std::move(reply.error()));
            co_return object_bytes(key, *reply);
        });
}

// The download address carries its own authorisation: the bearer token never goes there.
Task<Result<HttpResponse>> OneDriveBackend::download(std::string_view location) const {
    const HttpRequest fetch =
        graph_request(HttpMethod::Get, std::string(location), kMaxObjectBytes);
    storage::HttpResult reply = co_await session_.http().send(fetch);
    if (!reply) co_return std::unexpected(storage::storage_error_from_http(reply.error()));
    co_return std::move(*reply);
}

Task<Result<void>> OneDriveBackend::remove(std::string_view key) {
    const Result<std::string> path = checked_key(key);
    if (!path) co_return std::unexpected(path.error());
    co_return co_await remove_item(key, *path);
}

Task<Result<void>> OneDriveBackend::remove_prefix(std::string_view prefix) {
    const std::string_view path = trim_slashes(prefix);
    if (path.empty()) {
        co_return std::unexpected(StorageError::backend(
            "prefisso vuoto rifiutato: rimuoverebbe l'intera cartella dell'app OneDrive"));
    }
    if (has_dot_segment(path)) co_return std::unexpected(refused_path("prefisso", prefix));
    co_return co_await remove_item(prefix, path);
}

// One DELETE, which takes a folder with everything below it; a missing item is success.
Task<Result<void>> OneDriveBackend::remove_item(std::string_view subject, std::string_view path) {
    const HttpRequest removal =
        graph_request(HttpMethod::Delete, delete_url(graph_base_, path), kMaxReplyBytes);
    co_return co_await graph_exchange<void>(
        session_, retry_, removal, [&](const HttpResponse& reply) -> Result<void> {
            if (storage::is_success(reply.status) || reply.status == 404) return {};
            return std::unexpected(refused_reply("delete", subject, reply));
        });
}

Task<Result<QuotaInfo>> OneDriveBackend::quota() {
    const HttpRequest drive = graph_request(
        HttpMethod::Get, graph_base_ + "/me/drive" + std::string(kQuotaQuery), kMaxReplyBytes);
    const Result<QuotaInfo> quota = co_await graph_exchange<QuotaInfo>(
        session_, retry_, drive, [](const HttpResponse& reply) -> Result<QuotaInfo> {
            if (!storage::is_success(reply.status)) return QuotaInfo{};
            return parse_drive_quota(reply.body_text());
        });
    co_return quota ? *quota : QuotaInfo{};
}

Task<Result<std::vector<std::string>>> OneDriveBackend::list(std::string_view prefix) {
    if (has_dot_segment(trim_slashes(prefix))) {
        co_return std::unexpected(refused_path("prefisso", prefix));
    }
    ListingStart start = listing_start(prefix);
    std::string name_prefix = std::move(start.name_prefix);
    std::vector<std::string> folders{std::move(start.folder)};
    std::vector<std::string> keys;
    // Depth first: the folder found last is read next.
    while (!folders.empty()) {
        const std::string folder = std::move(folders.back());
        folders.pop_back();
        Result<std::vector<ChildItem>> items = co_await folder_items(folder);
        if (!items) co_return std::unexpected(std::move(items.error()));
        for (ChildItem& item : *items) {
            if (!item.name.starts_with(name_prefix)) continue;
            std::string path = folder.empty() ? std::move(item.name) : folder + "/" + item.name;
            (item.is_folder ? folders : keys).push_back(std::move(path));
        }
        name_prefix.clear();
    }
    co_return keys;
}

// Every member of one folder, page after page; a missing folder has none.
Task<Result<std::vector<ChildItem>>> OneDriveBackend::folder_items(const std::string& folder) {
    std::vector<ChildItem> items;
    std::string url = item_url(graph_base_, folder, "children") + std::string(kChildrenQuery);
    for (;;) {
        const HttpRequest page_request = graph_request(HttpMethod::Get, url, kMaxPageBytes);
        Result<ChildrenPage> page = co_await graph_exchange<ChildrenPage>(
            session_, retry_, page_request, [&](const HttpResponse& reply) -> Result<ChildrenPage> {
                if (reply.status == 404) return ChildrenPage{};
                if (!storage::is_success(reply.status)) {
                    return std::unexpected(refused_reply("children", folder, reply));
                }
                return parse_children_page(folder, reply.body_text());
            });
        if (!page) co_return std::unexpected(std::move(page.error()));
        std::move(page->items.begin(), page->items.end(), std::back_inserter(items));
        if (!page->next_link) co_return items;
        if (url_origin(*page->next_link).empty() ||
            url_origin(*page->next_link) != url_origin(graph_base_)) {
            co_return std::unexpected(StorageError::backend(fmt::format(
                "children {}: pagina successiva fuori da Microsoft Graph, rifiutata", folder)));
        }
        url = std::move(*page->next_link);
    }
}

Result<std::shared_ptr<OneDriveBackend>> onedrive_backend_new(std::string id, std::string client_id,
                                                              std::string_view refresh_token,
                                                              OneDriveOptions options) {
    storage::HttpClientOptions client_options;
    client_options.request_timeout = kRequestTimeout;
    client_options.connect_timeout = kConnectTimeout;
    std::expected<storage::HttpClient, storage::HttpError> client =
        storage::HttpClient::create(std::move(client_options));
    if (!client) return std::unexpected(storage::storage_error_from_http(client.error()));
    return std::make_shared<OneDriveBackend>(std::move(id), std::move(client_id),
                                             std::move(*client), crypto::LockedText(refresh_token),
                                             std::move(options));
}

}  // namespace velmora::onedrive
