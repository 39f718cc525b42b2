/*
 * Checks which store a space's records go through when it has a primary and perhaps a mirror.
 * Without a mirror, or for records meant for the primary alone, the primary itself is returned;
 * otherwise the result is a new store over both. The two functions then differ in which side a
 * read tries first, while a write reaches both.
 */
#include <gtest/gtest.h>

#include <velmora/storage/memory_store.hpp>
#include <velmora/storage/store_choice.hpp>
#include <velmora/storage/testing/blob_store_contract.hpp>
#include <velmora/storage/testing/run_task.hpp>

namespace velmora::storage::store_choice_test {
namespace {

using namespace testing;  // run_task, record_bytes

constexpr std::string_view kKey = "catalog";

// A space's two stores, each holding its own copy of the key.
class StoreChoiceTest : public ::testing::Test {
  protected:
    StoreChoiceTest() {
        // The two copies differ on purpose, so the bytes a read returns reveal which store
        // answered.
        const std::vector<std::uint8_t> remote = record_bytes("remote");
        const std::vector<std::uint8_t> local = record_bytes("local");
        EXPECT_TRUE(run_task(primary->put(kKey, remote)));
        EXPECT_TRUE(run_task(mirror->put(kKey, local)));
    }

    std::shared_ptr<MemoryStore> primary = std::make_shared<MemoryStore>();
    std::shared_ptr<MemoryStore> mirror = std::make_shared<MemoryStore>();
};

TEST_F(StoreChoiceTest, PrimaryItselfWithoutAMirrorOrForPrimaryOnlyRecords) {
    EXPECT_EQ(space_meta_store(primary, nullptr), primary);
    EXPECT_EQ(space_meta_store_for(primary, nullptr, false), primary);
    EXPECT_EQ(space_meta_store_for(primary, nullptr, true), primary);
    EXPECT_EQ(space_meta_store_for(primary, mirror, true), primary);
}

TEST_F(StoreChoiceTest, SpaceRecordsReadThePrimaryFirst) {
    const std::shared_ptr<BlobStore> store = space_meta_store(primary, mirror);
    ASSERT_NE(store, primary);
    EXPECT_EQ(run_task(store->get(kKey)), record_bytes("remote"));
    // The read also brought the mirror up to date: its newest version is now the primary's bytes
    // instead of "local".
    EXPECT_EQ(mirror->versions(kKey).back().bytes, record_bytes("remote"));
}

TEST_F(StoreChoiceTest, CachedDiskRecordsReadTheMirrorFirst) {
    const std::shared_ptr<BlobStore> store = space_meta_store_for(primary, mirror, false);
    ASSERT_NE(store, primary);
    EXPECT_EQ(run_task(store->get(kKey)), record_bytes("local"));
    // A hit in the mirror is enough, so the primary sees no get at all.
    EXPECT_EQ(primary->calls(BlobStoreOperation::Get), 0u);
}

TEST_F(StoreChoiceTest, PairsTheSpacesOwnStores) {
    const std::vector<std::uint8_t> bytes = record_bytes("new");
    ASSERT_TRUE(run_task(space_meta_store(primary, mirror)->put("dimensioni", bytes)));
    ASSERT_TRUE(run_task(space_meta_store_for(primary, mirror, false)->put("disks/d1/dk", bytes)));
    for (const char* key : {"dimensioni", "disks/d1/dk"}) {
        // One version in each store means that a single put wrote once to both sides, whichever
        // read order applies.
        EXPECT_EQ(primary->versions(key).size(), 1u) << key;
        EXPECT_EQ(mirror->versions(key).size(), 1u) << key;
    }
}

}  // namespace
}  // namespace velmora::storage::store_choice_test
