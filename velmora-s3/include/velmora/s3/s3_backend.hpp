#pragma once
// S3Backend: a StorageBackend on one bucket of an S3-compatible object store, reached with
// path-style addressing and SigV4-signed requests (GetObject, PutObject, DeleteObject and paged
// ListObjectsV2). Object keys are used unchanged as S3 keys.
//
// Answers, as callers see them:
// - get, put and remove run under the RetryPolicy: a Backend failure (a refused status, a
//   request that could not be formed) is tried again, Offline (no connection, TLS failure,
//   time-out, a transfer broken off) and NotFound end at once. get of a 404 is NotFound,
//   unless the bucket itself is missing; remove of a 404 is a refused status like any other. Only
//   2xx is success: a 3xx is never taken for a stored object, redirects are not followed.
// - list sends one request per page, each tried once; a failed page fails the whole listing.
// - remove_prefix lists, then removes each key in turn; a 404 there counts as already
//   removed. The empty prefix is refused: it would empty the whole bucket.
// - quota knows nothing (all three figures absent) and sends no request.
// - A key that is empty, has a "." or ".." segment, or holds "?", "#" or a control character
//   is refused with a Backend error before any request.
// A refused status is a Backend error whose text is a sentence of ours, with the StorageRefusal
// its status and S3 error code tell (keys refused, bucket missing, no permission, Object Lock
// missing or retaining the object), or "lo storage S3 ha risposto HTTP {status} ({code})"; the
// store's body goes only to the diagnostic log, and only its code and message. Offline carries
// StorageRefusal::Unreachable.
//
// With Object Lock (s3_backend_new_locked) every request carries
// "x-amz-object-lock-mode: COMPLIANCE" and a retain-until date of the request's own time plus
// the retention days, so each object is kept for the full retention from its upload.
//
// The secret key only signs: it is in no id, error text or log line. The back end has no
// mutable state and takes no locks; one handle serves concurrent tasks on any executor.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <velmora/s3/credentials.hpp>
#include <velmora/storage/http_client.hpp>
#include <velmora/storage/retry_policy.hpp>
#include <velmora/storage/storage_backend.hpp>

namespace velmora::s3 {

class S3Requests;
struct ListPage;
struct SignedRequest;

// Where the back end reads the time for signatures and Object Lock dates; tests give their own.
using WallClock = std::function<std::chrono::system_clock::time_point()>;

class S3Backend final : public storage::StorageBackend {
  public:
    S3Backend(std::string id, std::shared_ptr<const S3Requests> requests,
              storage::HttpClient client, storage::RetryPolicy retry);

    [[nodiscard]] std::string id() const override { return id_; }
    Task<storage::Result<void>> put(std::string_view key,
                                    std::span<const std::uint8_t> bytes) override;
    Task<storage::Result<std::vector<std::uint8_t>>> get(std::string_view key) override;
    // The reply's body written straight into the buffer; the hint is not used.
    Task<storage::Result<std::size_t>> get_into(std::string_view key,
                                                std::optional<std::string_view> hint,
                                                std::span<std::uint8_t> buffer) override;
    Task<storage::Result<void>> remove(std::string_view key) override;
    Task<storage::Result<storage::QuotaInfo>> quota() override;
    Task<storage::Result<std::vector<std::string>>> list(std::string_view prefix) override;
    Task<storage::Result<void>> remove_prefix(std::string_view prefix) override;

  private:
    enum class MissingObject { Fails, CountsAsRemoved };

    Task<storage::Result<storage::HttpResponse>> send(const SignedRequest& request) const;
    Task<storage::Result<void>> put_once(std::string_view key,
                                         std::span<const std::uint8_t> bytes) const;
    Task<storage::Result<std::vector<std::uint8_t>>> get_once(std::string_view key) const;
    // None when the object is longer than the buffer: no retry can change that.
    Task<storage::Result<std::optional<std::size_t>>> get_into_once(
        std::string_view key, std::span<std::uint8_t> buffer) const;
    Task<storage::Result<void>> delete_object(std::string_view key, MissingObject missing) const;
    Task<storage::Result<void>> delete_once(std::string_view key, MissingObject missing) const;
    Task<storage::Result<ListPage>> list_page(std::string_view prefix,
                                              std::optional<std::string_view> token) const;

    std::string id_;
    std::shared_ptr<const S3Requests> requests_;
    storage::HttpClient client_;
    storage::RetryPolicy retry_;
};

// Opens the back end on bucket at endpoint ("https://host[:port]"; https when no scheme is
// given). Sends nothing: an unreachable store shows at the first operation. Backend error when
// the endpoint, the bucket name, the region or the access key cannot be used (blanks, control
// characters, an empty text), when the endpoint is plain http to a host other than this
// computer (storage/credential_transport.hpp; StorageRefusal::PlainHttp), or when the HTTP
// client cannot be made.
[[nodiscard]] storage::Result<std::shared_ptr<S3Backend>> s3_backend_new(
    std::string id, std::string bucket, std::string endpoint, std::string region,
    Credentials credentials, storage::RetryPolicy retry, std::chrono::milliseconds request_timeout,
    WallClock clock = std::chrono::system_clock::now);

// The same with Object Lock in COMPLIANCE mode for retention_days; also a Backend error when
// the retain-until date would fall past the year 9999.
[[nodiscard]] storage::Result<std::shared_ptr<S3Backend>> s3_backend_new_locked(
    std::string id, std::string bucket, std::string endpoint, std::string region,
    Credentials credentials, storage::RetryPolicy retry, std::chrono::milliseconds request_timeout,
    std::uint32_t retention_days, WallClock clock = std::chrono::system_clock::now);

}  // namespace velmora::s3
