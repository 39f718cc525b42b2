#include "sigv4.hpp"

#include <fmt/format.h>
#include <sodium.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <velmora/crypto/message_digests.hpp>

namespace velmora::s3 {
namespace {

using Sha256 = std::array<std::uint8_t, 32>;

Sha256 hmac_sha256(std::span<const std::uint8_t> key, std::string_view message) {
    return crypto::hmac_sha256(
        key, {reinterpret_cast<const std::uint8_t*>(message.data()), message.size()});
}

std::string hex(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) text += fmt::format("{:02x}", byte);
    return text;
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Header values are signed with surrounding white space removed and inner runs cut to one blank.
std::string trimmed_value(std::string_view value) {
    std::string trimmed;
    bool pending_blank = false;
    for (const char c : value) {
        if (c == ' ' || c == '\t') {
            pending_blank = !trimmed.empty();
            continue;
        }
        if (pending_blank) trimmed += ' ';
        pending_blank = false;
        trimmed += c;
    }
    return trimmed;
}

std::string signing_scope(std::string_view amz_date, std::string_view region) {
    return fmt::format("{}/{}/s3/aws4_request", amz_date.substr(0, 8), region);
}

Sha256 signing_key(std::string_view secret_key, std::string_view amz_date,
                   std::string_view region) {
    std::string date_secret = fmt::format("AWS4{}", secret_key);
    const Sha256 date_key = hmac_sha256(bytes_of(date_secret), amz_date.substr(0, 8));
    explicit_bzero(date_secret.data(), date_secret.size());
    const Sha256 region_key = hmac_sha256(date_key, region);
    const Sha256 service_key = hmac_sha256(region_key, "s3");
    return hmac_sha256(service_key, "aws4_request");
}

}  // namespace

SigV4Signature sign_v4(const SigV4Request& request, const Credentials& credentials,
                       std::string_view region) {
    std::vector<const SignedHeader*> headers;
    for (const SignedHeader& header : request.headers) headers.push_back(&header);
    std::sort(headers.begin(), headers.end(),
              [](const SignedHeader* a, const SignedHeader* b) { return a->name < b->name; });

    std::string canonical_headers;
    std::string signed_names;
    for (const SignedHeader* header : headers) {
        canonical_headers += fmt::format("{}:{}\n", header->name, trimmed_value(header->value));
        if (!signed_names.empty()) signed_names += ';';
        signed_names += header->name;
    }

    SigV4Signature signature;
    signature.canonical_request = fmt::format(
        "{}\n{}\n{}\n{}\n{}\n{}", request.method, request.canonical_uri, request.canonical_query,
        canonical_headers, signed_names, request.payload_sha256);
    const std::string scope = signing_scope(request.amz_date, region);
    signature.string_to_sign = fmt::format("AWS4-HMAC-SHA256\n{}\n{}\n{}", request.amz_date, scope,
                                           sha256_hex(bytes_of(signature.canonical_request)));
    const Sha256 key = signing_key(credentials.secret_key, request.amz_date, region);
    signature.authorization = fmt::format(
        "AWS4-HMAC-SHA256 Credential={}/{}, SignedHeaders={}, Signature={}", credentials.access_key,
        scope, signed_names, hex(hmac_sha256(key, signature.string_to_sign)));
    return signature;
}

std::string amz_date(std::chrono::system_clock::time_point instant) {
    const std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(instant));
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    std::array<char, 17> text{};
    std::strftime(text.data(), text.size(), "%Y%m%dT%H%M%SZ", &utc);
    return text.data();
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
    return hex(crypto::sha256(bytes));
}

std::string content_md5(std::span<const std::uint8_t> bytes) {
    const std::array<std::uint8_t, 16> digest = crypto::md5(bytes);
    std::array<char, 25> base64{};
    sodium_bin2base64(base64.data(), base64.size(), digest.data(), digest.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    return base64.data();
}

}  // namespace velmora::s3
