/*
 * Checks the sealed record that holds the set of disk ids marked for secure reclaim. The fixture
 * saves and loads through the records of an in-memory space, counts the versions of the stored
 * object to see whether a save really wrote, and opens the stored bytes itself to see their order.
 */
#include <gtest/gtest.h>

#include <velmora/crypto/labels.hpp>
#include <velmora/state/secure_reclaims.hpp>
#include <velmora/storage/testing/run_task.hpp>
#include <velmora/types/codec.hpp>

#include "test_space.hpp"

namespace velmora::state::secure_reclaims_test {
namespace {

using storage::testing::run_task;
using testing::container_version;
using testing::opened_fixture;
using testing::sealed_fixture;
using testing::TestSpace;

constexpr std::string_view kLabel = crypto::labels::kSecureReclaims;

DiskId disk(std::uint8_t seed) {
    DiskId id;
    id.bytes.fill(seed);
    return id;
}

class SecureReclaimsTest : public ::testing::Test {
  protected:
    std::expected<std::set<DiskId>, CoreError> load() {
        return run_task(load_secure_reclaims(space_.records()));
    }
    std::expected<void, CoreError> save(DiskId id, bool secure) {
        return run_task(save_secure_reclaim(space_.records(), id, secure));
    }
    // A put adds a version of the object, so the number of versions is the number of writes.
    std::size_t writes() const { return space_.memory->versions(kSecureReclaimsObject).size(); }
    // The ids in the order stored.
    std::vector<DiskId> stored_ids() const {
        // Decoded as a vector because loading into a set would hide the stored order.
        const auto plaintext =
            opened_fixture(space_.master_key->view(), kLabel, space_.stored(kSecureReclaimsObject));
        return decode_record<std::vector<DiskId>>(plaintext).value();
    }

    TestSpace space_;
};

TEST_F(SecureReclaimsTest, AnOlderSpaceHasNoneAndOnlyChangesAreWritten) {
    EXPECT_EQ(load(), std::set<DiskId>{});
    ASSERT_TRUE(save(disk(1), false));
    EXPECT_EQ(writes(), 0u) << "clearing what is not there";

    // Disk 9 goes in before disk 3, so the sorted order below comes from the save and not from the
    // calls. The repeated save of disk 3 changes nothing, which leaves two writes.
    ASSERT_TRUE(save(disk(9), true));
    ASSERT_TRUE(save(disk(3), true));
    ASSERT_TRUE(save(disk(3), true));
    EXPECT_EQ(writes(), 2u);
    EXPECT_EQ(container_version(space_.stored(kSecureReclaimsObject)), 3);
    EXPECT_EQ(stored_ids(), (std::vector<DiskId>{disk(3), disk(9)}));
    EXPECT_EQ(load(), (std::set<DiskId>{disk(3), disk(9)}));

    ASSERT_TRUE(save(disk(9), false));
    EXPECT_EQ(load(), std::set<DiskId>{disk(3)});
    EXPECT_EQ(writes(), 3u);
}

TEST_F(SecureReclaimsTest, ARecordThatDoesNotOpenFailsAndASaveWritesNothing) {
    const auto foreign = crypto::random_locked_key();
    const std::vector<std::uint8_t> plaintext = encode_record(std::vector<DiskId>{disk(1)});
    // Label and container version match a good record; only the key differs, so the failure comes
    // from the key.
    ASSERT_TRUE(run_task(space_.memory->put(kSecureReclaimsObject,
                                            sealed_fixture(foreign.view(), kLabel, 3, plaintext))));
    const auto crypto_error = CoreError::from_crypto(crypto::CryptoError::CommitmentMismatch);
    EXPECT_EQ(load(), std::unexpected(crypto_error));
    EXPECT_EQ(save(disk(2), true), std::unexpected(crypto_error));
    // The one version is the test's own put. Had the save treated the unreadable record as empty,
    // it would have replaced it here.
    EXPECT_EQ(writes(), 1u);
}

}  // namespace
}  // namespace velmora::state::secure_reclaims_test
