#pragma once
// AWS Signature Version 4 for S3 requests: the canonical request, the string to sign and the
// value of the Authorization header, for the service "s3". The caller gives the path and the
// query exactly as they are sent (already percent-encoded) and every header to be signed,
// host, x-amz-date and x-amz-content-sha256 included. Pure functions, callable from any
// thread; nothing here keeps or prints the secret key.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>
#include <velmora/s3/credentials.hpp>

namespace velmora::s3 {

struct SignedHeader {
    std::string name;  // lower-case
    std::string value;
};

struct SigV4Request {
    std::string_view method;
    std::string_view canonical_uri;    // the path as sent
    std::string_view canonical_query;  // name=value pairs, encoded, sorted, joined with "&"
    std::span<const SignedHeader> headers;
    std::string_view payload_sha256;  // lower-case hex
    std::string_view amz_date;        // the x-amz-date value, "20260330T235959Z"
};

struct SigV4Signature {
    std::string canonical_request;
    std::string string_to_sign;
    std::string authorization;
};

[[nodiscard]] SigV4Signature sign_v4(const SigV4Request& request, const Credentials& credentials,
                                     std::string_view region);

// The x-amz-date form of an instant: "YYYYMMDDTHHMMSSZ", UTC, whole seconds.
[[nodiscard]] std::string amz_date(std::chrono::system_clock::time_point instant);

[[nodiscard]] std::string sha256_hex(std::span<const std::uint8_t> bytes);

// The Content-MD5 value of a body: its MD5 digest in padded standard base64.
[[nodiscard]] std::string content_md5(std::span<const std::uint8_t> bytes);

}  // namespace velmora::s3
