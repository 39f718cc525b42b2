#include "s3_requests.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace velmora::s3::s3_requests_test {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// The inputs that tests/data/make_sigv4_fixtures.py gave botocore.
const Credentials kCredentials{"AKIAVELMORAEXAMPLE01", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYVELMORAKEY"};
constexpr std::string_view kObjectKey = "disks/d 1/città è/frammento ☃ ~x.bin";
constexpr std::string_view kBody = "contenuto del frammento";
const system_clock::time_point kSigningTime =
    sys_days(2026y / March / 30) + 23h + 59min + 59s + 500ms;

S3Bucket fixture_bucket() {
    return {S3Endpoint{"http://127.0.0.1:9000", "127.0.0.1:9000", ""}, "velmora-prova",
            "eu-south-1", kCredentials};
}

S3Requests requests_at(const system_clock::time_point& now,
                       std::optional<std::uint32_t> lock_days = std::nullopt) {
    return S3Requests(fixture_bucket(), lock_days, [&now] { return now; });
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct Reference {
    std::string url;
    std::string canonical_request;
    std::string string_to_sign;
    std::string authorization;
};

Reference reference(const std::string& name) {
    std::ifstream file(std::string(VELMORA_S3_TEST_DATA) + "/sigv4_" + name + ".txt");
    std::stringstream content;
    content << file.rdbuf();
    std::string text = content.str();
    if (text.ends_with('\n')) text.pop_back();
    std::vector<std::string> sections;
    for (std::size_t start = 0;;) {
        const std::size_t mark = text.find("\n~~~~\n", start);
        sections.push_back(text.substr(start, mark - start));
        if (mark == std::string::npos) break;
        start = mark + 6;
    }
    EXPECT_EQ(sections.size(), 4u) << name;
    sections.resize(4);
    return {sections[0], sections[1], sections[2], sections[3]};
}

void expect_signed_like_botocore(const storage::Result<SignedRequest>& request,
                                 const std::string& name) {
    ASSERT_TRUE(request) << request.error().message();
    const Reference expected = reference(name);
    EXPECT_EQ(request->http.url, expected.url) << name;
    EXPECT_EQ(request->signature.canonical_request, expected.canonical_request) << name;
    EXPECT_EQ(request->signature.string_to_sign, expected.string_to_sign) << name;
    EXPECT_EQ(request->signature.authorization, expected.authorization) << name;
    EXPECT_EQ(storage::find_header(request->http.headers, "authorization"), expected.authorization)
        << name;
}

TEST(S3RequestsTest, SignaturesEqualBotocores) {
    expect_signed_like_botocore(
        requests_at(kSigningTime, 30).put_object(kObjectKey, bytes_of(kBody)), "put_object");
    expect_signed_like_botocore(requests_at(kSigningTime).get_object("catalog"), "get_object");
    expect_signed_like_botocore(
        requests_at(kSigningTime).list_objects("disks/d 1/città", "1Vx/+tok=en=="), "list_objects");
}

TEST(S3RequestsTest, PutSendsItsBodyAndContentTypeAndLeavesHostToTheClient) {
    const storage::Result<SignedRequest> put =
        requests_at(kSigningTime).put_object("disks/a", bytes_of(kBody));
    ASSERT_TRUE(put);
    EXPECT_EQ(put->http.method, storage::HttpMethod::Put);
    EXPECT_EQ(put->http.body.data(), reinterpret_cast<const std::uint8_t*>(kBody.data()));
    EXPECT_EQ(storage::find_header(put->http.headers, "content-type"), "application/octet-stream");
    EXPECT_EQ(storage::find_header(put->http.headers, "host"), std::nullopt);
    EXPECT_EQ(storage::find_header(put->http.headers, "content-md5"), std::nullopt);
}

std::vector<storage::Result<SignedRequest>> every_request(const S3Requests& requests,
                                                          std::span<const std::uint8_t> body) {
    std::vector<storage::Result<SignedRequest>> built;
    built.push_back(requests.get_object("disks/a"));
    built.push_back(requests.put_object("disks/a", body));
    built.push_back(requests.delete_object("disks/a"));
    built.push_back(requests.list_objects("disks/", std::nullopt));
    return built;
}

TEST(S3RequestsTest, ObjectLockHeadersGoWithEveryRequestAndFollowTheClock) {
    system_clock::time_point now = kSigningTime;
    const S3Requests locked = requests_at(now, 30);
    const std::vector<std::uint8_t> body{1, 2, 3};
    for (const storage::Result<SignedRequest>& request : every_request(locked, body)) {
        ASSERT_TRUE(request);
        EXPECT_EQ(storage::find_header(request->http.headers, "x-amz-object-lock-mode"),
                  "COMPLIANCE");
        EXPECT_EQ(
            storage::find_header(request->http.headers, "x-amz-object-lock-retain-until-date"),
            "2026-04-29T23:59:59.5Z");
    }
    EXPECT_EQ(storage::find_header(every_request(locked, body)[1]->http.headers, "content-md5"),
              "Uonfc331cyb83SJZevsfrA==");

    now += days(1) + 500ms;
    for (const storage::Result<SignedRequest>& request : every_request(locked, body)) {
        ASSERT_TRUE(request);
        EXPECT_EQ(
            storage::find_header(request->http.headers, "x-amz-object-lock-retain-until-date"),
            "2026-05-01T00:00:00Z");
    }
}

TEST(S3RequestsTest, WithoutObjectLockNoLockHeaderIsSent) {
    const std::vector<std::uint8_t> body{1, 2, 3};
    for (const storage::Result<SignedRequest>& request :
         every_request(requests_at(kSigningTime), body)) {
        ASSERT_TRUE(request);
        for (const storage::HttpHeader& header : request->http.headers) {
            EXPECT_FALSE(header.name.starts_with("x-amz-object-lock-")) << header.name;
            EXPECT_NE(header.name, "content-md5");
        }
    }
}

TEST(S3RequestsTest, PathsAreBucketFirstAfterTheEndpointPath) {
    const S3Requests requests(
        {S3Endpoint{"https://gw.example.com", "gw.example.com", "/s3"}, "dati", "r", kCredentials},
        std::nullopt, [] { return kSigningTime; });
    EXPECT_EQ(requests.delete_object("disks/d1/a b")->http.url,
              "https://gw.example.com/s3/dati/disks/d1/a%20b");
    EXPECT_EQ(requests.list_objects("", std::nullopt)->http.url,
              "https://gw.example.com/s3/dati?list-type=2&prefix=");
    EXPECT_EQ(requests.get_object("k")->http.max_response_bytes, kMaxObjectBytes);
}

}  // namespace
}  // namespace velmora::s3::s3_requests_test
