/*
 * Runs the client as a blob store against the fake service, first through the shared
 * BlobStoreContract suite and then through tests of its own behaviour. Those cover request
 * targets, refused prefixes, an expired session, and replies or records it cannot accept. Each
 * test builds its own SignedInService, whose request log shows what was sent, or that nothing was.
 */
#include <gtest/gtest.h>

#include <string>
#include <velmora/cp-client/service_failure.hpp>
#include <velmora/cp-client/service_request.hpp>
#include <velmora/storage/testing/blob_store_contract.hpp>

#include "signed_in_service.hpp"

namespace velmora::cp_client::cp_client_test {
namespace {

using storage::Result;
using storage::StorageError;
using storage::testing::record_bytes;
using storage::testing::run_task;

// The maker owns the fixture, so the fake service lives as long as the maker does. Repeated calls
// of make hand out the same client, not a new store.
struct CpClientMaker {
    SignedInService fixture;
    std::shared_ptr<storage::BlobStore> make() { return fixture.client; }
};

}  // namespace
}  // namespace velmora::cp_client::cp_client_test

namespace velmora::storage::testing {
// GoogleTest needs this in the namespace where the suite is defined, hence the step out of the
// client's own.
INSTANTIATE_TYPED_TEST_SUITE_P(CpClient, BlobStoreContract,
                               velmora::cp_client::cp_client_test::CpClientMaker);
}  // namespace velmora::storage::testing

namespace velmora::cp_client::cp_client_test {
namespace {

TEST(CpClientStore, CheckpointAndStampFollowTheKeyInTheQuery) {
    SignedInService fixture;
    const std::vector<std::uint8_t> state = record_bytes("stato");
    const std::string key = "disks/00112233445566778899aabbccddeeff/state";
    ASSERT_TRUE(run_task(fixture.client->put_checkpoint(key, state)));
    const Result<std::vector<std::uint64_t>> stamps = run_task(fixture.client->history(key));
    ASSERT_TRUE(stamps);
    ASSERT_EQ(stamps->size(), 1u);
    EXPECT_EQ(run_task(fixture.client->get_at(key, stamps->front())), state);
    // No checkpoint carries the stamp 0 here, so the service is asked and answers that there is
    // none.
    EXPECT_EQ(run_task(fixture.client->get_at(key, 0)), std::unexpected(StorageError::not_found()));

    const auto requests = fixture.service.requests();
    // The four calls above send one request each, in order, so the indexes below match them.
    ASSERT_EQ(requests.size(), 4u);
    // The slashes of the key are escaped as %2F because it travels as a query value.
    const std::string encoded = "disks%2F00112233445566778899aabbccddeeff%2Fstate";
    EXPECT_EQ(requests[0].target, "/v1/blob?key=" + encoded + "&checkpoint=1");
    EXPECT_EQ(requests[1].target, "/v1/history?key=" + encoded);
    EXPECT_EQ(requests[2].target,
              "/v1/blob?key=" + encoded + "&at=" + std::to_string(stamps->front()));
    EXPECT_EQ(requests[3].target, "/v1/blob?key=" + encoded + "&at=0");
}

TEST(CpClientStore, PrefixesThatCouldTakeTheAccountOrIdentityAreRefusedUnsent) {
    SignedInService fixture;
    // The second column is the key the message must name. "account.b" would not catch "account"
    // but does catch "account.bak", and "identity/" is refused although the reserved key has no
    // slash.
    const struct {
        std::string_view prefix;
        std::string_view reserved;
    } cases[] = {
        {"", "account"}, {"/", "account"}, {"acc", "account"}, {"account", "account"},
        {"account.b", "account.bak"}, {"ident", "identity"}, {"identity/", "identity"},
    };
    for (const auto& c : cases) {
        const std::string text = "remove_prefix \"" + std::string(c.prefix) +
                                 "\" rifiutato: catturerebbe la chiave riservata \"" +
                                 std::string(c.reserved) + "\" (FIX-3)";
        EXPECT_EQ(run_task(fixture.client->remove_prefix(c.prefix)),
                  std::unexpected(StorageError::backend(text)))
            << c.prefix;
        EXPECT_EQ(run_task(fixture.client->remove_prefix_secure(c.prefix)),
                  std::unexpected(StorageError::backend(text)))
            << c.prefix;
    }
    // Seven prefixes through two methods make fourteen calls, and none of them reached the
    // service.
    EXPECT_EQ(fixture.service.requests().size(), 0u);
}

TEST(CpClientStore, AnExpiredSessionFailsEveryCallAndMarksTheFlag) {
    SignedInService fixture;
    fixture.service.revoke_tokens();
    EXPECT_EQ(run_task(fixture.client->get("catalog")),
              std::unexpected(StorageError::session_expired()));
    // The flag is read through a free function and not through the client, so it is state shared
    // beyond this fixture.
    EXPECT_TRUE(storage::session_expired());
}

TEST(CpClientStore, HistoryThatIsNotAHistoryRespFailsToDecode) {
    SignedInService fixture;
    // The reply is valid JSON with the expected key, but -1 does not fit the unsigned stamps, so
    // the failure comes from decoding.
    fixture.service.script({.method = "GET", .path = "/v1/history", .body = R"({"versions":[-1]})"});
    EXPECT_EQ(run_task(fixture.client->history("catalog")),
              std::unexpected(StorageError::backend(std::string(kDecodeError))));
}

TEST(CpClientStore, ARecordTooLargeToReadBackIsRefusedUnsent) {
    SignedInService fixture;
    // One byte over the limit is refused at the put, before a record is stored that a later get
    // could not return.
    const std::vector<std::uint8_t> huge(kMaxObjectBytes + 1, 0);
    const Result<void> put = run_task(fixture.client->put("disks/d1/state", huge));
    ASSERT_FALSE(put);
    EXPECT_EQ(put.error().kind, storage::StorageErrorKind::Backend);
    EXPECT_EQ(fixture.service.requests().size(), 0u);
}

}  // namespace
}  // namespace velmora::cp_client::cp_client_test
