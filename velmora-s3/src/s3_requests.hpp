#pragma once
// S3Requests: builds the signed HTTP requests of one bucket: GetObject, PutObject, DeleteObject
// and ListObjectsV2, path-style (the bucket is the first path segment after the endpoint's own
// path). Every request is signed with SigV4 at the clock's current time, its payload hashed;
// a PutObject carries "Content-Type: application/octet-stream".
//
// With Object Lock (a retention in days) every request carries the two Object Lock headers
// made from the clock at that moment, and a PutObject also its Content-MD5, which S3 demands
// of uploads with Object Lock parameters. Without it no such header is sent.
//
// Keys must have passed refuse_object_key; they are percent-encoded into the path, keeping
// "/". The only failure is an Object Lock date that cannot be written (Backend). Immutable
// after construction; callable from any thread at once.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>
#include <velmora/s3/credentials.hpp>
#include <velmora/storage/http_request.hpp>
#include <velmora/storage/result.hpp>

#include "s3_endpoint.hpp"
#include "sigv4.hpp"

namespace velmora::s3 {

// GetObject answers are read up to this size; objects are fragments of chunks of 4 MiB at most.
inline constexpr std::size_t kMaxObjectBytes = std::size_t{64} << 20;

struct S3Bucket {
    S3Endpoint endpoint;
    std::string name;
    std::string region;
    Credentials credentials;
};

struct SignedRequest {
    storage::HttpRequest http;
    SigV4Signature signature;  // what was signed, for tests and diagnosis
};

class S3Requests {
  public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    S3Requests(S3Bucket bucket, std::optional<std::uint32_t> lock_retention_days, Clock clock);

    [[nodiscard]] storage::Result<SignedRequest> get_object(std::string_view key) const;
    [[nodiscard]] storage::Result<SignedRequest> put_object(
        std::string_view key, std::span<const std::uint8_t> body) const;
    [[nodiscard]] storage::Result<SignedRequest> delete_object(std::string_view key) const;
    [[nodiscard]] storage::Result<SignedRequest> list_objects(
        std::string_view prefix, std::optional<std::string_view> continuation_token) const;

  private:
    struct Unsigned {
        storage::HttpMethod method;
        std::string path;                          // encoded
        std::string query;                         // canonical form, also sent as is
        std::vector<storage::HttpHeader> headers;  // names in lower case, all signed
        std::span<const std::uint8_t> body;
    };

    [[nodiscard]] std::string object_path(std::string_view key) const;
    [[nodiscard]] storage::Result<SignedRequest> sign(Unsigned request) const;

    S3Bucket bucket_;
    std::optional<std::uint32_t> lock_retention_days_;
    Clock clock_;
};

}  // namespace velmora::s3
