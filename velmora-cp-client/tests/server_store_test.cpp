#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <velmora/cp-client/service_failure.hpp>
#include <velmora/storage/testing/backend_contract.hpp>

#include "signed_in_service.hpp"

namespace velmora::cp_client::server_store_test {
namespace {

using namespace std::chrono_literals;
using storage::QuotaInfo;
using storage::Result;
using storage::StorageError;
using storage::testing::bytes_of;
using storage::testing::run_task;

struct ServerStoreMaker {
    SignedInService fixture;
    std::shared_ptr<storage::StorageBackend> make() { return fixture.chunks; }
};

}  // namespace
}  // namespace velmora::cp_client::server_store_test

namespace velmora::storage::testing {
INSTANTIATE_TYPED_TEST_SUITE_P(ServerStore, BackendContract,
                               velmora::cp_client::server_store_test::ServerStoreMaker);
}  // namespace velmora::storage::testing

namespace velmora::cp_client::server_store_test {
namespace {

TEST(ServerStore, KeysTravelFormEncodedWithTheSessionToken) {
    SignedInService fixture;
    ASSERT_TRUE(run_task(fixture.chunks->put("a b/c~", bytes_of("x"))));
    const auto requests = fixture.service.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "PUT");
    EXPECT_EQ(requests[0].target, "/v1/chunk?key=a+b%2Fc%7E");
    EXPECT_EQ(requests[0].headers.at("authorization"),
              "Bearer " + std::string(fixture.client->token()->view()));
    EXPECT_FALSE(requests[0].headers.contains("content-type"));
    EXPECT_EQ(fixture.service.chunk("a b/c~"), "x");
    EXPECT_EQ(fixture.chunks->id(), "velmora");
    EXPECT_FALSE(fixture.chunks->prefix_is_folder());
}

TEST(ServerStore, AMissingChunkIsNotFoundAndRecordsNoExpiry) {
    SignedInService fixture;
    fixture.service.script({.method = "GET", .path = "/v1/chunk", .session_expires = "99"});
    EXPECT_EQ(run_task(fixture.chunks->get("disks/d1/obj/none")),
              std::unexpected(StorageError::not_found()));
    EXPECT_EQ(storage::session_expiry(), std::nullopt);
    EXPECT_FALSE(storage::session_expired());
}

TEST(ServerStore, RemovePrefixStopsAtTheFirstRefusedDelete) {
    SignedInService fixture;
    for (const char* key : {"disks/d1/obj/a", "disks/d1/obj/b", "disks/d1/obj/c"}) {
        fixture.service.put_chunk(key, key);
    }
    fixture.service.script(
        {.method = "DELETE", .path = "/v1/chunk", .key = "disks/d1/obj/b", .status = 500});
    const Result<void> removed = run_task(fixture.chunks->remove_prefix("disks/d1/"));
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().kind, storage::StorageErrorKind::Backend);
    EXPECT_TRUE(removed.error().detail.starts_with("HTTP status server error (500 Internal Server Error)"))
        << removed.error().detail;
    EXPECT_EQ(fixture.service.chunk("disks/d1/obj/a"), std::nullopt);
    EXPECT_EQ(fixture.service.chunk("disks/d1/obj/b"), "disks/d1/obj/b");
    EXPECT_EQ(fixture.service.chunk("disks/d1/obj/c"), "disks/d1/obj/c");
    std::size_t deletes = 0;
    for (const auto& request : fixture.service.requests()) deletes += request.method == "DELETE";
    EXPECT_EQ(deletes, 2u);
}

TEST(ServerStore, RemovePrefixDeletesOnlyListedKeysUnderThePrefix) {
    SignedInService fixture;
    fixture.service.put_chunk("disks/d1/obj/a", "a");
    fixture.service.put_chunk("catalog", "c");
    // A listing that strays outside the prefix, and names a key that is already gone.
    fixture.service.script({.method = "GET",
                            .path = "/v1/chunks",
                            .body = R"({"keys":["catalog","disks/d1/obj/gone","disks/d1/obj/a"]})"});
    ASSERT_TRUE(run_task(fixture.chunks->remove_prefix("disks/d1/")));
    EXPECT_EQ(fixture.service.chunk("catalog"), "c");
    EXPECT_EQ(fixture.service.chunk("disks/d1/obj/a"), std::nullopt);
}

TEST(ServerStore, QuotaSendsNothingAndKnowsNothing) {
    SignedInService fixture;
    EXPECT_EQ(run_task(fixture.chunks->quota()), QuotaInfo{});
    EXPECT_EQ(fixture.service.requests().size(), 0u);
}

TEST(ServerStore, ATimeOutInsideALargeBodyIsBackendNotOffline) {
    SignedInService fixture(400ms);
    fixture.service.put_chunk("disks/d1/obj/large", std::string(1 << 20, 'g'));
    fixture.service.script({.method = "GET", .path = "/v1/chunk", .stall_body = true});
    EXPECT_EQ(run_task(fixture.chunks->get("disks/d1/obj/large")),
              std::unexpected(StorageError::backend(std::string(kBodyError))));
}

TEST(ServerStore, ListingsThatAreNotAListRespFailToDecode) {
    SignedInService fixture;
    const struct {
        unsigned status;
        std::string body;
    } cases[] = {{200, R"({"chiavi":[]})"}, {204, ""}, {200, "<html>"}};
    for (const auto& c : cases) {
        fixture.service.clear_faults();
        fixture.service.script(
            {.method = "GET", .path = "/v1/chunks", .status = c.status, .body = c.body});
        EXPECT_EQ(run_task(fixture.chunks->list("disks/")),
                  std::unexpected(StorageError::backend(std::string(kDecodeError))))
            << c.status << " " << c.body;
        EXPECT_EQ(run_task(fixture.chunks->remove_prefix("disks/")),
                  std::unexpected(StorageError::backend(std::string(kDecodeError))));
    }
}

}  // namespace
}  // namespace velmora::cp_client::server_store_test
