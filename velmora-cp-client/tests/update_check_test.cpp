#include <gtest/gtest.h>

#include <velmora/cp-client/service_failure.hpp>
#include <velmora/cp-client/update_check.hpp>
#include <velmora/storage/session_expiry.hpp>
#include <velmora/storage/testing/run_task.hpp>

#include "signed_in_service.hpp"

namespace velmora::cp_client::update_check_test {
namespace {

using namespace std::chrono_literals;
using storage::Result;
using storage::StorageError;
using storage::testing::run_task;
using testing::RouteFault;

Result<VersioneResp> answered(testing::FakeAccountService& service, unsigned status,
                              std::string body) {
    service.clear_faults();
    service.script(RouteFault{.method = "GET",
                              .path = "/v1/versione",
                              .status = status,
                              .body = std::move(body),
                              .session_expires = "1900000000"});
    return run_task(fetch_versione(service.base_url()));
}

TEST(UpdateCheck, TheAnswerIsReadStrictlyAndEveryFailureIsBackend) {
    testing::FakeAccountService service;
    const StorageError decode = StorageError::backend(std::string(kDecodeError));
    const struct {
        const char* name;
        unsigned status;
        std::string body;
        Result<VersioneResp> expected;
    } cases[] = {
        {"no note", 200,
         R"({"ultima":" 0.51.0","minima":"0.40.0","url":"https://velmora.example/"})",
         VersioneResp{" 0.51.0", "0.40.0", "https://velmora.example/", ""}},
        {"other keys", 203,
         R"({"nota":"n","extra":[1,{"a":null}],"url":"u","minima":"m","ultima":"l"})",
         VersioneResp{"l", "m", "u", "n"}},
        {"no url", 200, R"({"ultima":"1","minima":"1"})", std::unexpected(decode)},
        {"null note", 200, R"({"ultima":"1","minima":"1","url":"u","nota":null})",
         std::unexpected(decode)},
        {"repeated key", 200, R"({"ultima":"1","ultima":"2","minima":"1","url":"u"})",
         std::unexpected(decode)},
        {"304", 304, "", std::unexpected(StorageError::backend("stato 304 Not Modified"))},
        {"401", 401, "", std::unexpected(StorageError::backend("stato 401 Unauthorized"))},
        {"503", 503, "", std::unexpected(StorageError::backend("stato 503 Service Unavailable"))},
        {"unknown code", 599, "",
         std::unexpected(StorageError::backend("stato 599 <unknown status code>"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        storage::reset_session_state();
        EXPECT_EQ(answered(service, c.status, c.body), c.expected);
        EXPECT_FALSE(storage::session_expired());
        EXPECT_EQ(storage::session_expiry(), std::nullopt);
    }
    const storage::testing::FakeRequest sent = service.requests().back();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.target, "/v1/versione");
    EXPECT_FALSE(sent.headers.contains("authorization"));
}

TEST(UpdateCheck, AnUnreachableOrSilentServiceIsOffline) {
    const std::string closed = closed_base_url();
    EXPECT_EQ(run_task(fetch_versione(closed)), std::unexpected(StorageError::offline()));
    testing::FakeAccountService service;
    service.script(RouteFault{.method = "GET", .path = "/v1/versione", .delay = 6s});
    const auto started = std::chrono::steady_clock::now();
    const Result<VersioneResp> silent = run_task(fetch_versione(service.base_url()));
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error(), StorageError::offline());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5900ms);
}

}  // namespace
}  // namespace velmora::cp_client::update_check_test
