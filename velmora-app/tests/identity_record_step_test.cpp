/*
 * Runs the step that makes sure a store holds an identity record, against memory stores that count
 * calls and can be told to fail. The tests check the bytes of a fresh record, open its sealed
 * secret with a key derived from the user key, and count the puts to show when the step writes and
 * when it holds back.
 */
#include <gtest/gtest.h>

#include <velmora/app/identity_record_step.hpp>
#include <velmora/crypto/committed_aead.hpp>
#include <velmora/crypto/identity_record.hpp>
#include <velmora/crypto/keypair.hpp>
#include <velmora/crypto/labels.hpp>
#include <velmora/storage/memory_store.hpp>
#include <velmora/storage/testing/run_task.hpp>

namespace velmora::app::identity_record_step_test {
namespace {

using storage::BlobStoreOperation;
using storage::testing::run_task;

// Reads eight bytes with the lowest first, so 48 followed by seven zeros gives 48. There is no
// bounds check: callers assert the size beforehand.
std::uint64_t u64_at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) value |= std::uint64_t{bytes[offset + i]} << (8 * i);
    return value;
}

// Gives a task without a result the value true, reached only when the awaited task ends without
// throwing, so that ensure has something to expect.
Task<bool> finished(Task<void> task) {
    co_await std::move(task);
    co_return true;
}

void ensure(std::shared_ptr<storage::BlobStore> store,
            std::shared_ptr<const crypto::LockedKey> key) {
    EXPECT_TRUE(run_task(finished(ensure_identity_record(std::move(store), std::move(key)))));
}

class IdentityRecordStep : public ::testing::Test {
  protected:
    std::shared_ptr<storage::MemoryStore> store_ = std::make_shared<storage::MemoryStore>();
    std::shared_ptr<const crypto::LockedKey> user_key_ = [] {
        crypto::SymKey key{};
        key.fill(3);
        return std::make_shared<const crypto::LockedKey>(key);
    }();
};

TEST_F(IdentityRecordStep, AMissingRecordIsWrittenOnceSealedUnderTheUserKey) {
    ensure(store_, user_key_);
    ensure(store_, user_key_);

    // The second call finds the record and writes nothing; a second put would replace the identity
    // with another one.
    ASSERT_EQ(store_->calls(BlobStoreOperation::Put), 1U);
    const std::vector<std::uint8_t> bytes = store_->versions(kIdentityObject).back().bytes;
    ASSERT_EQ(bytes.size(), 136U);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 32, bytes.begin() + 36),
              std::vector<std::uint8_t>(4, 0));
    // The length at bytes 80 to 87 is 48, exactly what remains from byte 88 to the end at 136.
    EXPECT_EQ(u64_at(bytes, 80), 48U);

    const auto record = crypto::visit_identity_record(bytes);
    ASSERT_TRUE(record);
    // Opening needs both the key derived from the user key and the same label as associated data;
    // a change to either makes this fail.
    const auto secret = crypto::aead_open_committed(
        crypto::derive_identity_key(user_key_->view()), record->sealing_secret,
        {reinterpret_cast<const std::uint8_t*>(crypto::labels::kIdentityAd.data()),
         crypto::labels::kIdentityAd.size()});
    ASSERT_TRUE(secret);
    ASSERT_EQ(secret->size(), 32U);
    // Deriving the public key from the opened secret proves that the two halves of the record
    // belong together.
    EXPECT_EQ(crypto::x25519_public_key(crypto::KeyView(secret->data(), 32)),
              record->sealing_public);
}

TEST_F(IdentityRecordStep, AnUnreadableRecordIsLeftAndFailuresAreDropped) {
    const std::vector<std::uint8_t> short_record(10, 7);
    ASSERT_TRUE(run_task(store_->put(kIdentityObject, short_record)));
    ensure(store_, user_key_);
    // The one put counted is the test's own above, so the step added none.
    EXPECT_EQ(store_->calls(BlobStoreOperation::Put), 1U);
    EXPECT_EQ(store_->versions(kIdentityObject).back().bytes, short_record);

    const auto empty = std::make_shared<storage::MemoryStore>();
    empty->fail(BlobStoreOperation::Put, storage::StorageError::offline());
    ensure(empty, user_key_);  // returns all the same
    // The failed put is counted as well: the step tried once, did not retry and still returned.
    EXPECT_EQ(empty->calls(BlobStoreOperation::Put), 1U);

    const auto unreachable = std::make_shared<storage::MemoryStore>();
    unreachable->fail(BlobStoreOperation::Get, storage::StorageError::offline());
    ensure(unreachable, user_key_);
    // A failed read is not taken for a missing record; writing here could overwrite an identity
    // that exists but could not be reached.
    EXPECT_EQ(unreachable->calls(BlobStoreOperation::Put), 0U);
}

}  // namespace
}  // namespace velmora::app::identity_record_step_test
