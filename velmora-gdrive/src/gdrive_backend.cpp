#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <tuple>
#include <velmora/gdrive/gdrive_backend.hpp>
#include <velmora/storage/http_status.hpp>
#include <velmora/storage/storage_error_from_http.hpp>
#include <velmora/storage/with_retry.hpp>

#include "drive_failure.hpp"
#include "drive_replies.hpp"
#include "drive_urls.hpp"
#include "file_id_cache.hpp"
#include "multipart_body.hpp"

namespace velmora::gdrive {

using storage::HttpMethod;
using storage::HttpRequest;
using storage::HttpResponse;
using storage::QuotaInfo;
using storage::Result;
using storage::StorageError;
using storage::StorageErrorKind;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::chrono::milliseconds kRequestTimeout{60'000};
constexpr std::chrono::milliseconds kConnectTimeout{10'000};
// Replies are read whole into memory: objects up to this size, every other reply far less.
constexpr std::size_t kMaxObjectBytes = std::size_t{256} << 20;
constexpr std::size_t kMaxOtherReplyBytes = std::size_t{64} << 20;

std::string_view without_leading_slashes(std::string_view text) {
    const std::size_t first = text.find_first_not_of('/');
    return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

bool is_not_found(const StorageError& error) {
    return error.kind == StorageErrorKind::NotFound;
}

// Whether file is an older copy than newest, the id breaking a tie of times. A file whose time
// Drive did not give is never judged older, so nothing newer can be taken for a stale copy.
bool created_before(const DriveFile& file, const CreatedFile& newest) {
    return !file.created_time.empty() && !newest.created_time.empty() &&
           std::tie(file.created_time, file.id) < std::tie(newest.created_time, newest.id);
}

storage::OAuthSessionOptions session_options(storage::OAuthTokenEndpoint endpoint,
                                             GdriveOptions& options) {
    storage::OAuthSessionOptions session;
    session.endpoint = std::move(endpoint);
    session.bearer_origins = {options.api_origin};
    session.on_refresh_token_rotated = std::move(options.on_refresh_token_rotated);
    return session;
}

}  // namespace

GdriveBackend::GdriveBackend(std::string id, storage::HttpClient http,
                             crypto::LockedText refresh_token, storage::OAuthTokenEndpoint endpoint,
                             GdriveOptions options)
    : id_(std::move(id)),
      api_origin_(options.api_origin),
      retry_(options.retry),
      session_(std::move(http), std::move(refresh_token),
               session_options(std::move(endpoint), options)),
      file_ids_(std::make_unique<FileIdCache>()) {}

GdriveBackend::~GdriveBackend() = default;

std::shared_ptr<const crypto::LockedText> GdriveBackend::refresh_token() const {
    return session_.refresh_token();
}

HttpRequest GdriveBackend::request(HttpMethod method, std::string url) const {
    HttpRequest request;
    request.method = method;
    request.url = std::move(url);
    request.max_response_bytes = kMaxOtherReplyBytes;
    return request;
}

// One request under the retry rule. The session adds the bearer token and empties the token
// slot on a 401; judge turns an expected reply into the attempt's result.
template <class T, class Judge>
Task<Result<T>> GdriveBackend::exchange(const HttpRequest& request, std::string what,
                                        Expects expects, Judge judge) {
    co_return co_await storage::with_retry(retry_, [&]() -> Task<Result<T>> {
        Result<HttpResponse> reply = co_await session_.send(request);
        if (!reply) co_return std::unexpected(std::move(reply.error()));
        const bool judged_here = expects == Expects::AnyStatus ||
                                 storage::is_success(reply->status) ||
                                 (expects == Expects::SuccessOrNotFound && reply->status == 404);
        if (judged_here) co_return judge(*reply);
        co_return std::unexpected(drive_failure(what, reply->status, reply->body_text()));
    });
}

Task<Result<void>> GdriveBackend::put(std::string_view key, std::span<const std::uint8_t> bytes) {
    Result<std::optional<std::string>> stored = co_await put_returning_id(key, bytes);
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    co_return Result<void>{};
}

Task<Result<std::optional<std::string>>> GdriveBackend::put_returning_id(
    std::string_view key, std::span<const std::uint8_t> bytes) {
    Result<CreatedFile> created = co_await create_file(key, bytes);
    if (!created) co_return std::unexpected(std::move(created.error()));
    Result<void> replaced = co_await remove_older_files(key, *created);
    if (!replaced) co_return std::unexpected(std::move(replaced.error()));
    co_return std::optional<std::string>(std::move(created->id));
}

Task<Result<CreatedFile>> GdriveBackend::create_file(std::string_view key,
                                                     std::span<const std::uint8_t> bytes) {
    const Result<std::string> metadata = metadata_json(key);
    if (!metadata) co_return std::unexpected(metadata.error());
    const Bytes body = multipart_body(*metadata, bytes);
    HttpRequest create = request(HttpMethod::Post, create_url(api_origin_));
    create.headers.push_back({"Content-Type", multipart_content_type()});
    create.body = body;
    Result<CreatedFile> created = co_await exchange<CreatedFile>(
        create, fmt::format("create {}", key), Expects::Success,
        [&](const HttpResponse& reply) { return parse_created_file(key, reply.body_text()); });
    if (created) file_ids_->enter(key, created->id);
    co_return created;
}

// Drive keeps every file created under one name: the older copies go, so that the key holds
// the new bytes alone. A failure leaves the new file in place and is the put's answer.
Task<Result<void>> GdriveBackend::remove_older_files(std::string_view key,
                                                     const CreatedFile& newest) {
    if (newest.created_time.empty()) co_return Result<void>{};  // no copy can be judged older
    Result<std::vector<DriveFile>> named = co_await files_named(key);
    if (!named) co_return std::unexpected(std::move(named.error()));
    Result<void> outcome;
    for (const DriveFile& file : *named) {
        if (!created_before(file, newest)) continue;
        Result<void> removed = co_await delete_file(file.id);
        if (!removed) outcome = std::move(removed);
    }
    co_return outcome;
}

Task<Result<Bytes>> GdriveBackend::get(std::string_view key) {
    co_return co_await get_with_hint(key, std::nullopt);
}

Task<Result<Bytes>> GdriveBackend::get_with_hint(std::string_view key,
                                                 std::optional<std::string_view> hint) {
    if (hint) {
        Result<Bytes> direct = co_await download(*hint);
        if (direct || !is_not_found(direct.error())) co_return direct;
        file_ids_->forget_if(key, *hint);
    }
    co_return co_await download_by_name(key);
}

Task<Result<Bytes>> GdriveBackend::download_by_name(std::string_view key) {
    const std::optional<std::string> cached = file_ids_->find(key);
    if (cached) {
        Result<Bytes> read = co_await download(*cached);
        if (read || !is_not_found(read.error())) co_return read;
        // Replaced or removed by other means since it was cached: ask Drive again.
        file_ids_->forget_if(key, *cached);
    }
    Result<std::optional<std::string>> found = co_await look_up_name(key);
    if (!found) co_return std::unexpected(std::move(found.error()));
    if (!*found) co_return std::unexpected(StorageError::not_found());
    co_return co_await download(**found);
}

Task<Result<Bytes>> GdriveBackend::download(std::string_view file_id) {
    HttpRequest get = request(HttpMethod::Get, download_url(api_origin_, file_id));
    get.max_response_bytes = kMaxObjectBytes;
    co_return co_await exchange<Bytes>(get, fmt::format("download {}", file_id),
                                       Expects::SuccessOrNotFound,
                                       [](HttpResponse& reply) -> Result<Bytes> {
                                           if (reply.status == 404) {
                                               return std::unexpected(StorageError::not_found());
                                           }
                                           return std::move(reply.body);
                                       });
}

// The newest file of that name, from Drive (never from the cache), entered in the cache.
Task<Result<std::optional<std::string>>> GdriveBackend::look_up_name(std::string_view name) {
    const HttpRequest lookup = request(HttpMethod::Get, name_lookup_url(api_origin_, name));
    Result<std::optional<std::string>> found = co_await exchange<std::optional<std::string>>(
        lookup, "files.list (name)", Expects::Success,
        [&](const HttpResponse& reply) -> Result<std::optional<std::string>> {
            const Result<FilePage> page = parse_file_page("files.list (name)", reply.body_text());
            if (!page) return std::unexpected(page.error());
            const auto match =
                std::find_if(page->files.begin(), page->files.end(),
                             [&](const DriveFile& file) { return file.name == name; });
            if (match == page->files.end()) return std::nullopt;
            return match->id;
        });
    if (found && *found) file_ids_->enter(name, **found);
    co_return found;
}

// Every file named exactly `name`, all pages read.
Task<Result<std::vector<DriveFile>>> GdriveBackend::files_named(std::string_view name) {
    std::vector<DriveFile> named;
    std::optional<std::string> page_token;
    do {
        const HttpRequest lookup =
            request(HttpMethod::Get, name_matches_url(api_origin_, name, page_token));
        Result<FilePage> page = co_await exchange<FilePage>(
            lookup, "files.list (name)", Expects::Success,
            [](const HttpResponse& reply) -> Result<FilePage> {
                return parse_file_page("files.list (name)", reply.body_text());
            });
        if (!page) co_return std::unexpected(std::move(page.error()));
        for (DriveFile& file : page->files) {
            if (file.name == name) named.push_back(std::move(file));
        }
        page_token = std::move(page->next_page_token);
    } while (page_token);
    co_return named;
}

// Every file of the folder, page by page; each page enters the cache as it arrives.
Task<Result<std::vector<DriveFile>>> GdriveBackend::list_files() {
    std::vector<DriveFile> files;
    std::optional<std::string> page_token;
    do {
        const HttpRequest listing =
            request(HttpMethod::Get, listing_page_url(api_origin_, page_token));
        Result<FilePage> page =
            co_await exchange<FilePage>(listing, "files.list", Expects::Success,
                                        [](const HttpResponse& reply) -> Result<FilePage> {
                                            return parse_file_page("files.list", reply.body_text());
                                        });
        if (!page) co_return std::unexpected(std::move(page.error()));
        file_ids_->enter_page(page->files);
        std::move(page->files.begin(), page->files.end(), std::back_inserter(files));
        page_token = std::move(page->next_page_token);
    } while (page_token);
    co_return files;
}

Task<Result<void>> GdriveBackend::delete_file(std::string_view file_id) {
    const HttpRequest remove = request(HttpMethod::Delete, delete_url(api_origin_, file_id));
    co_return co_await exchange<void>(remove, fmt::format("delete id {}", file_id),
                                      Expects::SuccessOrNotFound,
                                      [](const HttpResponse&) { return Result<void>{}; });
}

// Drive may hold several files of the key's name: every one goes, and a single failed
// deletion makes the removal fail.
Task<Result<void>> GdriveBackend::remove(std::string_view key) {
    Result<std::vector<DriveFile>> named = co_await files_named(key);
    if (!named) co_return std::unexpected(std::move(named.error()));
    std::vector<std::string> ids;
    for (DriveFile& file : *named) ids.push_back(std::move(file.id));
    // The id this object last saw for the name goes too, as a cached lookup would answer it.
    const std::optional<std::string> cached = file_ids_->find(key);
    if (cached && std::find(ids.begin(), ids.end(), *cached) == ids.end()) ids.push_back(*cached);
    if (ids.empty()) co_return Result<void>{};
    Result<void> outcome;
    for (const std::string& file_id : ids) {
        Result<void> removed = co_await delete_file(file_id);
        if (!removed) outcome = std::move(removed);
    }
    file_ids_->forget(key);
    co_return outcome;
}

Task<Result<std::vector<std::string>>> GdriveBackend::list(std::string_view prefix) {
    const std::string_view wanted = without_leading_slashes(prefix);
    Result<std::vector<DriveFile>> files = co_await list_files();
    if (!files) co_return std::unexpected(std::move(files.error()));
    std::vector<std::string> keys;
    for (DriveFile& file : *files) {
        if (file.name.starts_with(wanted)) keys.push_back(std::move(file.name));
    }
    co_return keys;
}

Task<Result<void>> GdriveBackend::remove_prefix(std::string_view prefix) {
    const std::string_view wanted = without_leading_slashes(prefix);
    if (wanted.empty()) {
        co_return std::unexpected(StorageError::backend(
            "prefisso vuoto rifiutato: svuoterebbe l'intera cartella dell'applicazione"));
    }
    Result<std::vector<DriveFile>> files = co_await list_files();
    if (!files) co_return std::unexpected(std::move(files.error()));
    Result<void> outcome;
    for (const DriveFile& file : *files) {
        if (!file.name.starts_with(wanted)) continue;
        Result<void> removed = co_await delete_file(file.id);
        if (removed) {
            file_ids_->forget(file.name);
        } else {
            outcome = std::move(removed);
        }
    }
    co_return outcome;
}

Task<Result<QuotaInfo>> GdriveBackend::quota() {
    const HttpRequest about = request(HttpMethod::Get, about_url(api_origin_));
    const Result<QuotaInfo> quota = co_await exchange<QuotaInfo>(
        about, "about", Expects::AnyStatus, [](const HttpResponse& reply) -> Result<QuotaInfo> {
            if (!storage::is_success(reply.status)) return QuotaInfo{};
            return parse_quota(reply.body_text());
        });
    co_return quota ? *quota : QuotaInfo{};
}

Result<std::shared_ptr<GdriveBackend>> gdrive_backend_new(std::string_view id,
                                                          std::string_view client_id,
                                                          std::string_view client_secret,
                                                          std::string_view refresh_token,
                                                          GdriveOptions options) {
    std::expected<storage::HttpClient, storage::HttpError> http =
        storage::HttpClient::create({kRequestTimeout, kConnectTimeout, std::nullopt});
    if (!http) return std::unexpected(storage::storage_error_from_http(http.error()));
    storage::OAuthTokenEndpoint endpoint = storage::google_token_endpoint(
        std::string(client_id), std::string(client_secret), options.token_origin);
    return std::make_shared<GdriveBackend>(std::string(id), std::move(*http),
                                           crypto::LockedText(refresh_token), std::move(endpoint),
                                           std::move(options));
}

}  // namespace velmora::gdrive
