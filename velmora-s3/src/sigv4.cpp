#include "sigv4.hpp"

#include <fmt/format.h>
#include <gcrypt.h>
#include <sodium.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace velmora::s3 {
namespace {

using Sha256 = std::array<std::uint8_t, 32>;

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "[velmora-s3] %s\n", what);
    std::abort();
}

void ensure_libgcrypt_ready() {
    static const bool ready = [] {
        if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P) == 0) {
            if (gcry_check_version("1.10.0") == nullptr) die("serve libgcrypt 1.10 o successiva");
            gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
            gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        }
        return true;
    }();
    (void)ready;
}

Sha256 hmac_sha256(std::span<const std::uint8_t> key, std::string_view message) {
    ensure_libgcrypt_ready();
    gcry_md_hd_t handle = nullptr;
    if (gcry_md_open(&handle, GCRY_MD_SHA256, GCRY_MD_FLAG_HMAC) != 0 ||
        gcry_md_setkey(handle, key.data(), key.size()) != 0) {
        die("HMAC-SHA256 non disponibile in libgcrypt");
    }
    gcry_md_write(handle, message.data(), message.size());
    Sha256 mac;
    std::copy_n(gcry_md_read(handle, GCRY_MD_SHA256), mac.size(), mac.begin());
    gcry_md_close(handle);
    return mac;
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
    ensure_libgcrypt_ready();
    Sha256 digest;
    gcry_md_hash_buffer(GCRY_MD_SHA256, digest.data(), bytes.data(), bytes.size());
    return hex(digest);
}

std::string content_md5(std::span<const std::uint8_t> bytes) {
    ensure_libgcrypt_ready();
    std::array<std::uint8_t, 16> digest;
    gcry_md_hash_buffer(GCRY_MD_MD5, digest.data(), bytes.data(), bytes.size());
    std::array<char, 25> base64{};
    sodium_bin2base64(base64.data(), base64.size(), digest.data(), digest.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    return base64.data();
}

}  // namespace velmora::s3
