#include "s3_requests.hpp"

#include <algorithm>
#include <utility>
#include <velmora/storage/percent_encoding.hpp>

#include "object_lock.hpp"

namespace velmora::s3 {
namespace {

using Query = std::vector<std::pair<std::string, std::string>>;

// Names and values encoded one by one, then sorted by name and value: the signed form, sent as
// it is.
std::string canonical_query(const Query& parameters) {
    Query encoded;
    for (const auto& [name, value] : parameters) {
        encoded.emplace_back(storage::percent_encode_component(name),
                             storage::percent_encode_component(value));
    }
    std::sort(encoded.begin(), encoded.end());
    std::string query;
    for (const auto& [name, value] : encoded) {
        if (!query.empty()) query += '&';
        query += name + "=" + value;
    }
    return query;
}

}  // namespace

S3Requests::S3Requests(S3Bucket bucket, std::optional<std::uint32_t> lock_retention_days,
                       Clock clock)
    : bucket_(std::move(bucket)),
      lock_retention_days_(lock_retention_days),
      clock_(std::move(clock)) {}

storage::Result<SignedRequest> S3Requests::get_object(std::string_view key) const {
    storage::Result<SignedRequest> signed_request =
        sign({storage::HttpMethod::Get, object_path(key), {}, {}, {}});
    if (signed_request) signed_request->http.max_response_bytes = kMaxObjectBytes;
    return signed_request;
}

storage::Result<SignedRequest> S3Requests::put_object(std::string_view key,
                                                      std::span<const std::uint8_t> body) const {
    std::vector<storage::HttpHeader> headers{{"content-type", "application/octet-stream"}};
    if (lock_retention_days_) headers.push_back({"content-md5", content_md5(body)});
    return sign({storage::HttpMethod::Put, object_path(key), {}, std::move(headers), body});
}

storage::Result<SignedRequest> S3Requests::delete_object(std::string_view key) const {
    return sign({storage::HttpMethod::Delete, object_path(key), {}, {}, {}});
}

storage::Result<SignedRequest> S3Requests::list_objects(
    std::string_view prefix, std::optional<std::string_view> continuation_token) const {
    Query parameters{{"list-type", "2"}, {"prefix", std::string(prefix)}};
    if (continuation_token) parameters.emplace_back("continuation-token", *continuation_token);
    return sign({storage::HttpMethod::Get,
                 bucket_.endpoint.base_path + "/" + storage::percent_encode_component(bucket_.name),
                 canonical_query(parameters),
                 {},
                 {}});
}

std::string S3Requests::object_path(std::string_view key) const {
    return bucket_.endpoint.base_path + "/" + storage::percent_encode_component(bucket_.name) +
           "/" + storage::percent_encode_path(key);
}

storage::Result<SignedRequest> S3Requests::sign(Unsigned request) const {
    const std::chrono::system_clock::time_point now = clock_();
    if (lock_retention_days_) {
        storage::Result<std::vector<storage::HttpHeader>> lock =
            object_lock_headers(now, *lock_retention_days_);
        if (!lock) return std::unexpected(std::move(lock.error()));
        request.headers.insert(request.headers.end(), lock->begin(), lock->end());
    }
    const std::string date = amz_date(now);
    const std::string payload_hash = sha256_hex(request.body);
    request.headers.push_back({"x-amz-date", date});
    request.headers.push_back({"x-amz-content-sha256", payload_hash});

    std::vector<SignedHeader> signed_headers{{"host", bucket_.endpoint.host}};
    for (const storage::HttpHeader& header : request.headers) {
        signed_headers.push_back({header.name, header.value});
    }
    SignedRequest built;
    const std::string_view method = storage::method_name(request.method);
    built.signature =
        sign_v4({method, request.path, request.query, signed_headers, payload_hash, date},
                bucket_.credentials, bucket_.region);
    request.headers.push_back({"Authorization", built.signature.authorization});

    built.http.method = request.method;
    built.http.url = bucket_.endpoint.origin + request.path;
    if (!request.query.empty()) built.http.url += "?" + request.query;
    built.http.headers = std::move(request.headers);
    built.http.body = request.body;
    return built;
}

}  // namespace velmora::s3
