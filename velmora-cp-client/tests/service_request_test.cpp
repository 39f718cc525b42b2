#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <velmora/cp-client/service_failure.hpp>
#include <velmora/cp-client/service_request.hpp>
#include <velmora/storage/session_expiry.hpp>
#include <velmora/storage/testing/run_task.hpp>

#include "signed_in_service.hpp"

namespace velmora::cp_client::service_request_test {
namespace {

using namespace std::chrono_literals;
using storage::HttpMethod;
using storage::HttpResponse;
using storage::Result;
using storage::StorageError;
using storage::testing::run_task;
using testing::RouteFault;

constexpr std::string_view kPath = "/v1/mfa/passkeys";

Result<HttpResponse> send(std::string_view base_url, const SignedInService& fixture,
                          ServiceRequest request = {.path = kPath}) {
    const ServiceTarget target{base_url, fixture.client->token().get(), &fixture.client->http()};
    return run_task(send_service_request(target, request));
}

Result<HttpResponse> send(const SignedInService& fixture, ServiceRequest request = {.path = kPath}) {
    return send(fixture.client->base_url(), fixture, request);
}

TEST(ServiceRequest, SessionExpiresValuesAreStoredOnlyWhenWellFormed) {
    constexpr std::uint64_t kBefore = 7;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    const struct {
        std::string value;
        std::optional<std::uint64_t> expiry;
    } cases[] = {
        {"42", 42},       {"+42", 42},      {"  42\t", 42},
        {"18446744073709551615", kMax},     {"0", std::nullopt},
        {"-5", kBefore},  {"+", kBefore},   {"4 2", kBefore},
        {"42s", kBefore}, {"", kBefore},    {"18446744073709551616", kBefore},
        {"++4", kBefore}, {"4\x80", kBefore},
    };
    SignedInService fixture;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        fixture.service.clear_faults();
        fixture.service.script(
            {.method = "GET", .path = std::string(kPath), .session_expires = c.value});
        storage::set_session_expiry(kBefore);
        ASSERT_TRUE(send(fixture));
        EXPECT_EQ(storage::session_expiry(), c.expiry);
        EXPECT_FALSE(storage::session_expired());
    }
}

TEST(ServiceRequest, A401StoresItsExpiryAndMarksTheSessionExpired) {
    SignedInService fixture;
    fixture.service.script(
        {.method = "GET", .path = std::string(kPath), .status = 401, .session_expires = "123"});
    EXPECT_EQ(send(fixture), std::unexpected(StorageError::session_expired()));
    EXPECT_TRUE(storage::session_expired());
    EXPECT_EQ(storage::session_expiry(), 123u);

    storage::reset_session_state();
    EXPECT_FALSE(storage::session_expired());
    EXPECT_EQ(storage::session_expiry(), std::nullopt);
}

TEST(ServiceRequest, RefusedStatusesNameTheStatusAsSentAndTheAddress) {
    SignedInService fixture;
    const std::string url = fixture.service.base_url() + std::string(kPath);
    const struct {
        unsigned status;
        std::string reason;
        std::string text;
    } cases[] = {
        {404, "", "HTTP status client error (404 Not Found) for url (" + url + ")"},
        {404, "Nessuna Traccia", "HTTP status client error (404 Nessuna Traccia) for url (" + url + ")"},
        {503, "", "HTTP status server error (503 Service Unavailable) for url (" + url + ")"},
        {503, "Torna Dopo", "HTTP status server error (503 Torna Dopo) for url (" + url + ")"},
        {302, "", "error following redirect for url (" + url + ")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        fixture.service.clear_faults();
        fixture.service.script(
            {.method = "GET", .path = std::string(kPath), .status = c.status, .reason = c.reason});
        EXPECT_EQ(send(fixture), std::unexpected(StorageError::backend(c.text)));
        EXPECT_FALSE(storage::session_expired());
    }
}

TEST(ServiceRequest, TransportFailuresAreOfflineOnlyBeforeAnyReply) {
    SignedInService fixture(300ms);
    const std::string base = fixture.service.base_url();
    const std::string host_and_port = base.substr(std::string_view("http://").size());
    const StorageError body_error = StorageError::backend(std::string(kBodyError));
    const StorageError builder = StorageError::backend(std::string(kBuilderError));
    const struct {
        const char* name;
        std::string base_url;
        std::optional<RouteFault> fault;
        StorageError expected;
    } cases[] = {
        {"refused", closed_base_url(), std::nullopt, StorageError::offline()},
        {"silent", base, RouteFault{.delay = 2s}, StorageError::offline()},
        {"stalled after 200", base, RouteFault{.body = std::string(4096, 'b'), .stall_body = true},
         body_error},
        {"cut after 200", base, RouteFault{.body = std::string(4096, 'b'), .cut_body = true},
         body_error},
        {"stalled after 401", base,
         RouteFault{.status = 401, .body = std::string(4096, 'b'), .stall_body = true},
         StorageError::session_expired()},
        {"https to plain http", "https://" + host_and_port, std::nullopt, StorageError::offline()},
        {"not http", "ftp://" + host_and_port, std::nullopt, builder},
        {"no scheme", host_and_port, std::nullopt, builder},
        {"user info", "http://utente:segreto@" + host_and_port, std::nullopt, builder},
        {"plain http off this computer", "http://example.invalid", std::nullopt, builder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixture.service.clear_faults();
        if (c.fault) {
            RouteFault fault = *c.fault;
            fault.method = "GET";
            fault.path = std::string(kPath);
            fixture.service.script(fault);
        }
        EXPECT_EQ(send(c.base_url, fixture), std::unexpected(c.expected));
    }
}

TEST(ServiceRequest, ARequestTimeOutReplacesTheClientsForThatRequest) {
    SignedInService fixture(5s);
    fixture.service.script({.method = "GET", .path = std::string(kPath), .delay = 3s});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(send(fixture, {.path = kPath, .timeout = 200ms}),
              std::unexpected(StorageError::offline()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(ServiceRequest, SendsTheTokenAndOnlyTheGivenContentType) {
    SignedInService fixture;
    const std::string body = "{}";
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(body.data()),
                                              body.size());
    ASSERT_TRUE(send(fixture, {.method = HttpMethod::Post, .path = "/v1/verify/request", .body = bytes,
                               .content_type = "application/json"}));
    ASSERT_TRUE(send(fixture, {.method = HttpMethod::Post, .path = "/v1/mfa/passkey/register/start"}));
    const auto requests = fixture.service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].headers.at("authorization"),
              "Bearer " + std::string(fixture.client->token()->view()));
    EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
    EXPECT_EQ(requests[0].body, "{}");
    EXPECT_FALSE(requests[1].headers.contains("content-type"));
    EXPECT_EQ(requests[1].body, "");
}

}  // namespace
}  // namespace velmora::cp_client::service_request_test
