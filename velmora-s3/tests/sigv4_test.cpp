#include "sigv4.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::s3::sigv4_test {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(SigV4Test, DigestsMatchTheirPublishedValues) {
    EXPECT_EQ(sha256_hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex(bytes_of("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(content_md5({}), "1B2M2Y8AsgTpgAmY7PhCfg==");
    EXPECT_EQ(content_md5(bytes_of("contenuto del frammento")), "bgUdWcHNkwI2ZtX7qBnxdg==");
}

TEST(SigV4Test, AmzDateIsUtcWholeSeconds) {
    using namespace std::chrono;
    const system_clock::time_point instant =
        sys_days(2026y / March / 30) + 23h + 59min + 59s + 999ms;
    EXPECT_EQ(amz_date(instant), "20260330T235959Z");
    EXPECT_EQ(amz_date(sys_days(2028y / February / 29)), "20280229T000000Z");
}

TEST(SigV4Test, CanonicalHeadersAreSortedAndTrimmed) {
    const std::vector<SignedHeader> headers{
        {"x-amz-date", "20260330T235959Z"},
        {"host", "s3.example.com"},
        {"x-amz-meta-note", "  two   blanks\tand a tab  "},
    };
    const SigV4Signature signature =
        sign_v4({"GET", "/b/k", "", headers, sha256_hex({}), "20260330T235959Z"},
                {"AKIDEXAMPLE", "secret"}, "eu-south-1");
    EXPECT_EQ(signature.canonical_request,
              "GET\n/b/k\n\n"
              "host:s3.example.com\n"
              "x-amz-date:20260330T235959Z\n"
              "x-amz-meta-note:two blanks and a tab\n\n"
              "host;x-amz-date;x-amz-meta-note\n"
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_TRUE(signature.authorization.starts_with(
        "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20260330/eu-south-1/s3/aws4_request, "
        "SignedHeaders=host;x-amz-date;x-amz-meta-note, Signature="));
    EXPECT_EQ(signature.authorization.find("secret"), std::string::npos);
}

}  // namespace
}  // namespace velmora::s3::sigv4_test
