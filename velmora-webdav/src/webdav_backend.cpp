#include <fmt/format.h>

#include <velmora/storage/credential_transport.hpp>
#include <velmora/storage/http_status.hpp>
#include <velmora/storage/log_redaction.hpp>
#include <velmora/storage/object_key.hpp>
#include <velmora/storage/percent_encoding.hpp>
#include <velmora/storage/storage_diag_sink.hpp>
#include <velmora/storage/utf8_lossy.hpp>
#include <velmora/storage/with_retry.hpp>
#include <velmora/webdav/webdav_backend.hpp>

#include "base_url.hpp"
#include "basic_auth.hpp"
#include "dav_key.hpp"
#include "multistatus.hpp"
#include "quota_props.hpp"
#include "webdav_error.hpp"

namespace velmora::webdav {

using storage::HttpMethod;
using storage::HttpRequest;
using storage::HttpResponse;
using storage::QuotaInfo;
using storage::Result;
using storage::StorageError;

namespace {

constexpr std::chrono::milliseconds kConnectTimeout{10'000};
// Replies are read whole into memory: objects up to this size, every other reply far less.
constexpr std::size_t kMaxObjectBytes = std::size_t{256} << 20;
constexpr std::size_t kMaxListingBytes = std::size_t{64} << 20;
constexpr std::size_t kMaxOtherReplyBytes = std::size_t{1} << 20;

constexpr std::string_view kListingBody =
    R"(<?xml version="1.0" encoding="utf-8"?><d:propfind xmlns:d="DAV:"><d:prop>)"
    R"(<d:resourcetype/></d:prop></d:propfind>)";
constexpr std::string_view kQuotaBody =
    R"(<?xml version="1.0" encoding="utf-8"?><d:propfind xmlns:d="DAV:"><d:prop>)"
    R"(<d:quota-used-bytes/><d:quota-available-bytes/></d:prop></d:propfind>)";

std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The answer the server refused with: a sentence of ours for what its status tells (401, 403;
// 404 and 409 here only answer a PUT or MKCOL whose folder is missing), the request and the
// status otherwise. The request and the status always go to the diagnostic log.
StorageError refused(std::string_view operation, std::string_view subject, std::uint16_t status) {
    std::string request =
        fmt::format("{} {}: {}", operation, subject, storage::status_text(status));
    storage::diag_sink_emit(storage::redact_for_log("webdav: " + request));
    switch (status) {
        case 401:
            return StorageError::refused(storage::StorageRefusal::Password,
                                         "utente o password WebDAV rifiutati");
        case 403:
            return StorageError::refused(
                storage::StorageRefusal::Permission,
                "l'account WebDAV non ha il permesso per questa operazione");
        case 404:
        case 409:
            return StorageError::refused(storage::StorageRefusal::FolderMissing,
                                         "la cartella WebDAV non esiste");
        default:
            return StorageError::backend(std::move(request));
    }
}

// The relative URL path of a caller's key or prefix, or the Backend error that refuses it.
Result<std::string> checked_path(std::string_view key) {
    if (strip_slashes(key).empty()) {
        return std::unexpected(StorageError::backend("chiave vuota: non indica alcun oggetto"));
    }
    if (!is_safe_key(key)) {
        return std::unexpected(
            StorageError::backend(fmt::format("chiave non ammessa: {}", storage::quote_key(key))));
    }
    return storage::percent_encode_path(strip_leading_slashes(key));
}

// The first folder a listing walks: the prefix itself when it names a folder ("a/b/"), its
// parent folder otherwise ("a/b" lists "a/"), "/" for the root.
std::string first_folder(std::string_view wanted) {
    const std::size_t slash = wanted.rfind('/');
    if (slash == std::string_view::npos) return "/";
    return std::string(wanted.substr(0, slash + 1));
}

// The text keys must begin with: the prefix without leading "/" and with at most one final "/".
std::string listing_prefix(std::string_view prefix) {
    std::string wanted(strip_leading_slashes(prefix));
    const bool folder = wanted.ends_with('/');
    while (wanted.ends_with('/')) wanted.pop_back();
    if (folder && !wanted.empty()) wanted += '/';
    return wanted;
}

}  // namespace

WebDavBackend::WebDavBackend(Settings settings, storage::HttpClient client)
    : settings_(std::move(settings)), client_(std::move(client)) {}

HttpRequest WebDavBackend::request(HttpMethod method, std::string_view relative_path) const {
    HttpRequest request;
    request.method = method;
    request.url = settings_.base_url + std::string(relative_path);
    request.headers.push_back({"Authorization", settings_.authorization});
    request.max_response_bytes = kMaxOtherReplyBytes;
    return request;
}

// One request under the retry rule; judge turns a reply into the attempt's result.
template <class T, class Judge>
Task<Result<T>> WebDavBackend::exchange(const HttpRequest& request, Judge judge) const {
    co_return co_await storage::with_retry(settings_.retry, [&]() -> Task<Result<T>> {
        storage::HttpResult reply = co_await client_.send(request);
        if (!reply) co_return std::unexpected(webdav_error_from_http(reply.error()));
        co_return judge(*reply);
    });
}

Task<Result<void>> WebDavBackend::put(std::string_view key, std::span<const std::uint8_t> bytes) {
    const Result<std::string> path = checked_path(key);
    if (!path) co_return std::unexpected(path.error());
    const Result<void> parents = co_await make_parent_collections(key);
    if (!parents) co_return parents;
    HttpRequest put = request(HttpMethod::Put, *path);
    put.body = bytes;
    co_return co_await exchange<void>(put, [&](const HttpResponse& reply) -> Result<void> {
        if (storage::is_success(reply.status)) return {};
        return std::unexpected(refused("PUT", key, reply.status));
    });
}

Task<Result<void>> WebDavBackend::make_parent_collections(std::string_view key) {
    const std::string_view segments = strip_slashes(key);
    std::string path;
    for (std::size_t slash = segments.find('/'); slash != std::string_view::npos;
         slash = segments.find('/', slash + 1)) {
        path.assign(segments.substr(0, slash));
        if (collection_known(path)) continue;
        const Result<void> made = co_await make_collection(path);
        if (!made) co_return made;
        remember_collection(path);
    }
    co_return Result<void>{};
}

Task<Result<void>> WebDavBackend::make_collection(const std::string& path) {
    const HttpRequest mkcol = request(HttpMethod::Mkcol, storage::percent_encode_path(path) + "/");
    co_return co_await exchange<void>(mkcol, [&](const HttpResponse& reply) -> Result<void> {
        // 405: the collection exists already; 301: the server points at it with a final "/".
        if (storage::is_success(reply.status) || reply.status == 301 || reply.status == 405) {
            return {};
        }
        return std::unexpected(refused("MKCOL", mkcol.url, reply.status));
    });
}

Task<Result<std::vector<std::uint8_t>>> WebDavBackend::get(std::string_view key) {
    const Result<std::string> path = checked_path(key);
    if (!path) co_return std::unexpected(path.error());
    HttpRequest get = request(HttpMethod::Get, *path);
    get.max_response_bytes = kMaxObjectBytes;
    co_return co_await exchange<std::vector<std::uint8_t>>(
        get, [&](HttpResponse& reply) -> Result<std::vector<std::uint8_t>> {
            if (storage::is_success(reply.status)) return std::move(reply.body);
            if (reply.status == 404) return std::unexpected(StorageError::not_found());
            return std::unexpected(refused("GET", key, reply.status));
        });
}

Task<Result<std::size_t>> WebDavBackend::get_into(std::string_view key,
                                                  std::optional<std::string_view> /*hint*/,
                                                  std::span<std::uint8_t> buffer) {
    const Result<std::string> path = checked_path(key);
    if (!path) co_return std::unexpected(path.error());
    HttpRequest get = request(HttpMethod::Get, *path);
    get.body_into = buffer;
    // An object longer than the buffer comes back as none, so that it is not tried again.
    const Result<std::optional<std::size_t>> read = co_await storage::with_retry(
        settings_.retry, [&]() -> Task<Result<std::optional<std::size_t>>> {
            storage::HttpResult reply = co_await client_.send(get);
            if (!reply && storage::overflowed_body_into(reply.error())) co_return std::nullopt;
            if (!reply) co_return std::unexpected(webdav_error_from_http(reply.error()));
            if (storage::is_success(reply->status)) co_return reply->body_written;
            if (reply->status == 404) co_return std::unexpected(StorageError::not_found());
            co_return std::unexpected(refused("GET", key, reply->status));
        });
    if (!read) co_return std::unexpected(read.error());
    if (!*read) co_return std::unexpected(storage::longer_than_buffer(buffer.size()));
    co_return **read;
}

Task<Result<void>> WebDavBackend::remove(std::string_view key) {
    const Result<std::string> path = checked_path(key);
    if (!path) co_return std::unexpected(path.error());
    const HttpRequest remove = request(HttpMethod::Delete, *path);
    co_return co_await exchange<void>(remove, [&](const HttpResponse& reply) -> Result<void> {
        if (storage::is_success(reply.status) || reply.status == 404) return {};
        return std::unexpected(refused("DELETE", key, reply.status));
    });
}

Task<Result<void>> WebDavBackend::remove_prefix(std::string_view prefix) {
    if (strip_slashes(prefix).empty()) {
        co_return std::unexpected(StorageError::backend(
            "prefisso vuoto rifiutato: rimuoverebbe l'intera cartella WebDAV"));
    }
    const Result<std::string> path = checked_path(prefix);
    if (!path) co_return std::unexpected(path.error());
    forget_collections_under(strip_slashes(prefix));
    const HttpRequest remove = request(HttpMethod::Delete, *path);
    co_return co_await exchange<void>(remove, [&](const HttpResponse& reply) -> Result<void> {
        // 404: nothing left under the prefix, which is the aim.
        if (storage::is_success(reply.status) || reply.status == 404) return {};
        return std::unexpected(refused("DELETE (prefix)", prefix, reply.status));
    });
}

Task<Result<QuotaInfo>> WebDavBackend::quota() {
    HttpRequest propfind = request(HttpMethod::Propfind, "");
    propfind.headers.push_back({"Depth", "0"});
    propfind.headers.push_back({"Content-Type", "application/xml"});
    propfind.body = as_bytes(kQuotaBody);
    const Result<QuotaInfo> quota =
        co_await exchange<QuotaInfo>(propfind, [](const HttpResponse& reply) -> Result<QuotaInfo> {
            if (!storage::is_success(reply.status)) return QuotaInfo{};
            return read_quota_props(storage::decode_utf8_lossy(reply.body_text()));
        });
    co_return quota ? *quota : QuotaInfo{};
}

Task<Result<std::vector<std::string>>> WebDavBackend::list(std::string_view prefix) {
    if (!is_safe_key(prefix)) {
        co_return std::unexpected(StorageError::backend(
            fmt::format("prefisso non ammesso: {}", storage::quote_key(prefix))));
    }
    const std::string wanted = listing_prefix(prefix);
    std::vector<std::string> folders{first_folder(wanted)};
    std::vector<std::string> keys;
    while (!folders.empty()) {
        const std::string folder = std::move(folders.back());
        folders.pop_back();
        Result<std::vector<DavEntry>> members = co_await list_folder(folder);
        if (!members) co_return std::unexpected(std::move(members.error()));
        for (DavEntry& member : *members) {
            if (!member.is_collection) {
                if (member.key.starts_with(wanted)) keys.push_back(std::move(member.key));
            } else if ((member.key + "/").starts_with(wanted)) {
                folders.push_back(member.key + "/");
            }
        }
    }
    co_return keys;
}

// The members of one folder strictly below it, as the server lists them; a 404 is no member.
Task<Result<std::vector<DavEntry>>> WebDavBackend::list_folder(const std::string& folder) const {
    HttpRequest propfind =
        request(HttpMethod::Propfind, storage::percent_encode_path(strip_leading_slashes(folder)));
    propfind.headers.push_back({"Depth", "1"});
    propfind.headers.push_back({"Content-Type", "application/xml"});
    propfind.body = as_bytes(kListingBody);
    propfind.max_response_bytes = kMaxListingBytes;
    const std::string own(strip_slashes(folder));
    const std::string below = own.empty() ? std::string() : own + "/";
    co_return co_await exchange<std::vector<DavEntry>>(
        propfind, [&](const HttpResponse& reply) -> Result<std::vector<DavEntry>> {
            if (reply.status == 404) return std::vector<DavEntry>{};
            if (!storage::is_success(reply.status)) {
                return std::unexpected(refused("PROPFIND", propfind.url, reply.status));
            }
            Multistatus answer = read_multistatus(storage::decode_utf8_lossy(reply.body_text()),
                                                  settings_.base_url, settings_.base_path);
            if (!answer.complete) {
                return std::unexpected(StorageError::backend(
                    fmt::format("PROPFIND {}: risposta multistatus incompleta", propfind.url)));
            }
            std::vector<DavEntry> members;
            for (DavEntry& entry : answer.entries) {
                if (!is_safe_key(entry.key)) {
                    return std::unexpected(StorageError::backend(
                        fmt::format("PROPFIND {}: percorso non ammesso {}", propfind.url,
                                    storage::quote_key(entry.key))));
                }
                // The folder itself, and anything a server names outside it, is no member.
                if (entry.key.starts_with(below) && entry.key != own) {
                    members.push_back(std::move(entry));
                }
            }
            return members;
        });
}

bool WebDavBackend::collection_known(const std::string& path) {
    const std::lock_guard lock(collections_mutex_);
    return created_collections_.contains(path);
}

void WebDavBackend::remember_collection(const std::string& path) {
    const std::lock_guard lock(collections_mutex_);
    created_collections_.insert(path);
}

void WebDavBackend::forget_collections_under(std::string_view prefix) {
    const std::lock_guard lock(collections_mutex_);
    std::erase_if(created_collections_,
                  [&](const std::string& path) { return path.starts_with(prefix); });
}

Result<std::shared_ptr<WebDavBackend>> webdav_backend_new(
    std::string_view id, std::string_view base_url, std::string_view username,
    std::string_view password, storage::RetryPolicy retry,
    std::chrono::milliseconds request_timeout) {
    std::string normalized = without_user_info(normalize_base_url(base_url));
    // Every request carries the password, readable by anyone on the way over plain http.
    if (!storage::may_carry_credentials(normalized)) {
        return std::unexpected(StorageError::refused(
            storage::StorageRefusal::PlainHttp,
            "indirizzo WebDAV non ammesso: la password viaggia solo su https (http solo verso "
            "questo computer)"));
    }
    std::expected<storage::HttpClient, storage::HttpError> client =
        storage::HttpClient::create({request_timeout, kConnectTimeout, std::nullopt});
    if (!client) return std::unexpected(webdav_error_from_http(client.error()));
    std::string path = base_url_path(normalized);
    WebDavBackend::Settings settings{without_user_info(id), std::move(normalized), std::move(path),
                                     basic_authorization(username, password), retry};
    return std::make_shared<WebDavBackend>(std::move(settings), std::move(*client));
}

}  // namespace velmora::webdav
