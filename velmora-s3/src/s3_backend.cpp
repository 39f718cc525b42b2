#include <algorithm>
#include <velmora/s3/s3_backend.hpp>
#include <velmora/storage/credential_transport.hpp>
#include <velmora/storage/http_status.hpp>
#include <velmora/storage/object_key.hpp>
#include <velmora/storage/with_retry.hpp>

#include "list_page.hpp"
#include "object_lock.hpp"
#include "s3_error.hpp"
#include "s3_error_body.hpp"
#include "s3_object_key.hpp"
#include "s3_requests.hpp"

namespace velmora::s3 {

using storage::HttpResponse;
using storage::Result;
using storage::StorageError;

namespace {

constexpr std::uint16_t kNotFound = 404;

// Texts that go into a header must not be able to end it or add another.
bool is_header_safe_token(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7f;
    });
}

std::optional<StorageError> refuse_bucket_name(std::string_view bucket) {
    if (bucket.find('/') != std::string_view::npos || refuse_object_key(bucket)) {
        return StorageError::backend("nome del bucket S3 non valido: " +
                                     storage::quote_key(bucket));
    }
    return std::nullopt;
}

// A missing bucket answers 404 as a missing key does; it is no object that is not written yet.
bool names_missing_bucket(const HttpResponse& response) {
    return read_s3_error_body(response.body_text()).code == "NoSuchBucket";
}

Result<std::shared_ptr<S3Backend>> open_s3_backend(
    std::string id, std::string bucket, std::string_view endpoint, std::string region,
    Credentials credentials, storage::RetryPolicy retry, std::chrono::milliseconds request_timeout,
    std::optional<std::uint32_t> lock_days, WallClock clock) {
    Result<S3Endpoint> address = parse_s3_endpoint(endpoint);
    if (!address) return std::unexpected(std::move(address.error()));
    // Over plain http a signed request can be read, and replayed for as long as it is valid.
    if (!storage::may_carry_credentials(address->origin)) {
        return std::unexpected(StorageError::refused(
            storage::StorageRefusal::PlainHttp,
            "endpoint S3 non valido: le richieste firmate viaggiano solo su https (http solo "
            "verso questo computer)"));
    }
    if (std::optional<StorageError> refused = refuse_bucket_name(bucket)) {
        return std::unexpected(std::move(*refused));
    }
    if (!is_header_safe_token(region)) {
        return std::unexpected(StorageError::backend("regione S3 non valida"));
    }
    if (!is_header_safe_token(credentials.access_key)) {
        return std::unexpected(StorageError::backend("chiave di accesso S3 non valida"));
    }
    if (lock_days) {
        Result<std::string> until = retain_until_text(clock(), *lock_days);
        if (!until) return std::unexpected(std::move(until.error()));
    }
    storage::HttpClientOptions options;
    options.request_timeout = request_timeout;
    options.connect_timeout = std::min(request_timeout, std::chrono::milliseconds(10'000));
    std::expected<storage::HttpClient, storage::HttpError> client =
        storage::HttpClient::create(std::move(options));
    if (!client) return std::unexpected(storage_error_from_s3(client.error()));

    auto requests = std::make_shared<const S3Requests>(
        S3Bucket{std::move(*address), std::move(bucket), std::move(region), std::move(credentials)},
        lock_days, std::move(clock));
    return std::make_shared<S3Backend>(std::move(id), std::move(requests), std::move(*client),
                                       retry);
}

}  // namespace

S3Backend::S3Backend(std::string id, std::shared_ptr<const S3Requests> requests,
                     storage::HttpClient client, storage::RetryPolicy retry)
    : id_(std::move(id)),
      requests_(std::move(requests)),
      client_(std::move(client)),
      retry_(retry) {}

Task<Result<void>> S3Backend::put(std::string_view key, std::span<const std::uint8_t> bytes) {
    if (std::optional<StorageError> refused = refuse_object_key(key)) {
        co_return std::unexpected(std::move(*refused));
    }
    co_return co_await storage::with_retry(retry_,
                                           [this, key, bytes] { return put_once(key, bytes); });
}

Task<Result<std::vector<std::uint8_t>>> S3Backend::get(std::string_view key) {
    if (std::optional<StorageError> refused = refuse_object_key(key)) {
        co_return std::unexpected(std::move(*refused));
    }
    co_return co_await storage::with_retry(retry_, [this, key] { return get_once(key); });
}

Task<Result<std::size_t>> S3Backend::get_into(std::string_view key,
                                              std::optional<std::string_view> /*hint*/,
                                              std::span<std::uint8_t> buffer) {
    if (std::optional<StorageError> refused = refuse_object_key(key)) {
        co_return std::unexpected(std::move(*refused));
    }
    const Result<std::optional<std::size_t>> read = co_await storage::with_retry(
        retry_, [this, key, buffer] { return get_into_once(key, buffer); });
    if (!read) co_return std::unexpected(read.error());
    if (!*read) co_return std::unexpected(storage::longer_than_buffer(buffer.size()));
    co_return **read;
}

Task<Result<void>> S3Backend::remove(std::string_view key) {
    if (std::optional<StorageError> refused = refuse_object_key(key)) {
        co_return std::unexpected(std::move(*refused));
    }
    co_return co_await delete_object(key, MissingObject::Fails);
}

Task<Result<storage::QuotaInfo>> S3Backend::quota() {
    co_return storage::QuotaInfo{};
}

Task<Result<std::vector<std::string>>> S3Backend::list(std::string_view prefix) {
    std::vector<std::string> keys;
    std::optional<std::string> token;
    do {
        Result<ListPage> page = co_await list_page(prefix, token);
        if (!page) co_return std::unexpected(std::move(page.error()));
        keys.insert(keys.end(), std::make_move_iterator(page->keys.begin()),
                    std::make_move_iterator(page->keys.end()));
        token = std::move(page->next_token);
    } while (token);
    co_return keys;
}

Task<Result<void>> S3Backend::remove_prefix(std::string_view prefix) {
    if (prefix.empty()) {
        co_return std::unexpected(StorageError::backend(
            "rimozione rifiutata: un prefisso vuoto cancellerebbe l'intero bucket"));
    }
    Result<std::vector<std::string>> keys = co_await list(prefix);
    if (!keys) co_return std::unexpected(std::move(keys.error()));
    for (const std::string& key : *keys) {
        if (std::optional<StorageError> refused = refuse_object_key(key)) {
            co_return std::unexpected(std::move(*refused));
        }
        Result<void> removed = co_await delete_object(key, MissingObject::CountsAsRemoved);
        if (!removed) co_return removed;
    }
    co_return Result<void>{};
}

Task<Result<HttpResponse>> S3Backend::send(const SignedRequest& request) const {
    storage::HttpResult sent = co_await client_.send(request.http);
    if (!sent) co_return std::unexpected(storage_error_from_s3(sent.error()));
    co_return std::move(*sent);
}

Task<Result<void>> S3Backend::put_once(std::string_view key,
                                       std::span<const std::uint8_t> bytes) const {
    const Result<SignedRequest> request = requests_->put_object(key, bytes);
    if (!request) co_return std::unexpected(request.error());
    const Result<HttpResponse> response = co_await send(*request);
    if (!response) co_return std::unexpected(response.error());
    if (!storage::is_success(response->status)) {
        co_return std::unexpected(refused_status_error(*response));
    }
    co_return Result<void>{};
}

Task<Result<std::vector<std::uint8_t>>> S3Backend::get_once(std::string_view key) const {
    const Result<SignedRequest> request = requests_->get_object(key);
    if (!request) co_return std::unexpected(request.error());
    Result<HttpResponse> response = co_await send(*request);
    if (!response) co_return std::unexpected(std::move(response.error()));
    if (response->status == kNotFound && !names_missing_bucket(*response)) {
        co_return std::unexpected(StorageError::not_found());
    }
    if (!storage::is_success(response->status)) {
        co_return std::unexpected(refused_status_error(*response));
    }
    co_return std::move(response->body);
}

Task<Result<std::optional<std::size_t>>> S3Backend::get_into_once(
    std::string_view key, std::span<std::uint8_t> buffer) const {
    Result<SignedRequest> request = requests_->get_object(key);
    if (!request) co_return std::unexpected(request.error());
    request->http.body_into = buffer;
    storage::HttpResult sent = co_await client_.send(request->http);
    if (!sent && storage::overflowed_body_into(sent.error())) co_return std::nullopt;
    if (!sent) co_return std::unexpected(storage_error_from_s3(sent.error()));
    if (sent->status == kNotFound && !names_missing_bucket(*sent)) {
        co_return std::unexpected(StorageError::not_found());
    }
    if (!storage::is_success(sent->status)) co_return std::unexpected(refused_status_error(*sent));
    co_return sent->body_written;
}

Task<Result<void>> S3Backend::delete_object(std::string_view key, MissingObject missing) const {
    co_return co_await storage::with_retry(
        retry_, [this, key, missing] { return delete_once(key, missing); });
}

Task<Result<void>> S3Backend::delete_once(std::string_view key, MissingObject missing) const {
    const Result<SignedRequest> request = requests_->delete_object(key);
    if (!request) co_return std::unexpected(request.error());
    const Result<HttpResponse> response = co_await send(*request);
    if (!response) co_return std::unexpected(response.error());
    const bool already_removed =
        response->status == kNotFound && missing == MissingObject::CountsAsRemoved;
    if (!storage::is_success(response->status) && !already_removed) {
        co_return std::unexpected(refused_status_error(*response));
    }
    co_return Result<void>{};
}

Task<Result<ListPage>> S3Backend::list_page(std::string_view prefix,
                                            std::optional<std::string_view> token) const {
    const Result<SignedRequest> request = requests_->list_objects(prefix, token);
    if (!request) co_return std::unexpected(request.error());
    const Result<HttpResponse> response = co_await send(*request);
    if (!response) co_return std::unexpected(response.error());
    if (!storage::is_success(response->status)) {
        co_return std::unexpected(refused_status_error(*response));
    }
    co_return read_list_page(response->body_text());
}

Result<std::shared_ptr<S3Backend>> s3_backend_new(std::string id, std::string bucket,
                                                  std::string endpoint, std::string region,
                                                  Credentials credentials,
                                                  storage::RetryPolicy retry,
                                                  std::chrono::milliseconds request_timeout,
                                                  WallClock clock) {
    return open_s3_backend(std::move(id), std::move(bucket), endpoint, std::move(region),
                           std::move(credentials), retry, request_timeout, std::nullopt,
                           std::move(clock));
}

Result<std::shared_ptr<S3Backend>> s3_backend_new_locked(
    std::string id, std::string bucket, std::string endpoint, std::string region,
    Credentials credentials, storage::RetryPolicy retry, std::chrono::milliseconds request_timeout,
    std::uint32_t retention_days, WallClock clock) {
    return open_s3_backend(std::move(id), std::move(bucket), endpoint, std::move(region),
                           std::move(credentials), retry, request_timeout, retention_days,
                           std::move(clock));
}

}  // namespace velmora::s3
