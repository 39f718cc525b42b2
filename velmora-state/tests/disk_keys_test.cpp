/*
 * Pins how a disk's root key and state key come from the master key. The root key also needs 32
 * bytes of material read from the store, while the state key needs only the disk id. Expected
 * values are hashed here from inputs built by hand, so a changed label or field order fails even
 * if the library stays consistent with itself. The remaining tests separate missing material, a
 * failed read and material of the wrong length.
 */
#include <gtest/gtest.h>

#include <vector>
#include <velmora/crypto/hashing.hpp>
#include <velmora/state/disk_keys.hpp>
#include <velmora/state/disk_object_keys.hpp>
#include <velmora/storage/memory_store.hpp>
#include <velmora/storage/testing/run_task.hpp>

#include "stored_disk.hpp"

namespace velmora::state::disk_keys_test {
namespace {

using storage::BlobStoreOperation;
using storage::StorageError;
using storage::testing::run_task;
using testing::filled_key;

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

class DiskKeysTest : public ::testing::Test {
  protected:
    DiskKeysTest() { id_.bytes.fill(0x33); }

    // Reads whatever store_ holds at the time of the call, so a test must put the material or arm
    // a failure first.
    std::expected<crypto::LockedKey, CoreError> derive() {
        return run_task(derive_disk_key(master_, id_, store_));
    }

    std::vector<std::uint8_t> view_of(const crypto::LockedKey& key) {
        return {key.view().begin(), key.view().end()};
    }

    crypto::LockedKey master_ = filled_key(0x42);
    DiskId id_;
    storage::MemoryStore store_;
};

TEST_F(DiskKeysTest, TheRootKeyHashesTheLabelTheMaterialAndTheDiskId) {
    std::vector<std::uint8_t> material(32, 0x77);
    ASSERT_TRUE(run_task(store_.put(disk_key_object_key(id_), material)));

    std::vector<std::uint8_t> input = bytes_of("velmora-disk-key-v1");
    input.insert(input.end(), material.begin(), material.end());
    input.insert(input.end(), id_.bytes.begin(), id_.bytes.end());
    // 19 bytes of label, 32 of material and 16 of id; the sum guards the hand-built input against
    // a mistyped label.
    ASSERT_EQ(input.size(), 67u);
    const crypto::Digest expected = crypto::keyed_hash(master_.view(), input);

    const auto root = derive();
    ASSERT_TRUE(root);
    EXPECT_EQ(view_of(*root), std::vector<std::uint8_t>(expected.begin(), expected.end()));

    // The handle starts with another key and no store, so the matching root key can only come from
    // the master key and material passed to set_disk_root_key.
    OpenDisk disk = create_disk_handle(filled_key(0), id_, nullptr, {}, 4, 2);
    set_disk_root_key(disk, master_, std::span<const std::uint8_t, 32>(material.data(), 32));
    EXPECT_EQ(view_of(*disk.root_key), view_of(*root));
}

TEST_F(DiskKeysTest, TheStateKeyHashesItsLabelAndTheDiskId) {
    std::vector<std::uint8_t> input = bytes_of("velmora-disk-state-v1");
    input.insert(input.end(), id_.bytes.begin(), id_.bytes.end());
    // 21 bytes of label and 16 of id.
    ASSERT_EQ(input.size(), 37u);
    const crypto::Digest expected = crypto::keyed_hash(master_.view(), input);
    EXPECT_EQ(view_of(derive_disk_state_key(master_, id_)),
              std::vector<std::uint8_t>(expected.begin(), expected.end()));
}

TEST_F(DiskKeysTest, OnlyMissingMaterialFallsBackToTheMasterKey) {
    // Nothing has been put in store_, so the material is missing and the master key itself serves
    // as the root key.
    const auto root = derive();
    ASSERT_TRUE(root);
    EXPECT_EQ(view_of(*root), view_of(master_));

    // A failed read says nothing about whether material exists. Falling back here would yield the
    // master key for a disk whose real root key differs, so the storage error has to come through
    // unchanged.
    store_.fail(BlobStoreOperation::Get, StorageError::offline());
    EXPECT_EQ(derive().error(), CoreError::from_storage(StorageError::offline()));
    store_.fail(BlobStoreOperation::Get, StorageError::backend("permesso negato"));
    EXPECT_EQ(derive().error(), CoreError::from_storage(StorageError::backend("permesso negato")));
}

TEST_F(DiskKeysTest, MaterialOfAnotherLengthIsRefused) {
    // One byte short of the 32 required; the message must report both lengths.
    ASSERT_TRUE(run_task(store_.put(disk_key_object_key(id_), std::vector<std::uint8_t>(31, 1))));
    const auto root = derive();
    ASSERT_FALSE(root);
    EXPECT_EQ(root.error().kind(), CoreError::Kind::Other);
    EXPECT_EQ(root.error().message(), "chiave del disco danneggiata: 31 byte invece di 32");
}

}  // namespace
}  // namespace velmora::state::disk_keys_test
