/*
 * Checks open_disk_version, which opens a disk as it was at the stamp of one stored state. The
 * fixture builds a history of two whole states and a later journal entry, and remembers the
 * contents and stamps of the two states. The tests open those stamps and compare the file with
 * what was sealed then, try to write through the view, and make the reads fail. The live disk must
 * come out of it unchanged.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <velmora/engine/past_disk_version.hpp>
#include <velmora/engine/sealed_record_store.hpp>
#include <velmora/state/disk_object_keys.hpp>

#include "key_failing_store.hpp"
#include "placed_disk.hpp"

namespace velmora::engine::past_disk_version_test {
namespace {

using storage::BlobStoreOperation;
using storage::StorageError;
using storage::StorageErrorKind;
using storage::testing::run_task;

// A disk whose file "a" was stored in three contents: the first and the second each in a
// whole state, the third only in a journal entry after it.
class PastDiskVersionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        first = placed.put_placed_file("a", 1);
        ASSERT_TRUE(testing::commit(disk(), CommitMode::FullState));
        // Taken right after the commit, while this state is still the newest version under its
        // key.
        first_stamp = newest_state_stamp();
        second = placed.put_placed_file("a", 2);
        ASSERT_TRUE(testing::commit(disk(), CommitMode::FullState));
        second_stamp = newest_state_stamp();
        placed.put_placed_file("a", 3);
        ASSERT_TRUE(testing::commit(disk()));
        // The tests rely on the third content being in journal entry 0 and not in a third whole
        // state, so this is checked before they run.
        ASSERT_EQ(
            placed.stored.store().versions(state::journal_object_key(placed.stored.id(), 0)).size(),
            1u);
    }

    state::OpenDisk& disk() { return placed.disk; }

    [[nodiscard]] std::uint64_t newest_state_stamp() const {
        return placed.stored.store()
            .versions(state::state_object_key(placed.stored.id()))
            .back()
            .stamp;
    }

    testing::LoadResult open_version(std::uint64_t stamp,
                                     std::shared_ptr<storage::BlobStore> store = nullptr) {
        // The disk's own store, unless a test passes a wrapper around it.
        if (!store) store = placed.stored.store_handle();
        // filled_key(0x42) has to match the key the stored disk was sealed under, and 1, 0 the
        // data and parity counts given to placed.
        return testing::run_disk_task(open_disk_version(state::testing::filled_key(0x42),
                                                        placed.stored.id(), std::move(store),
                                                        disk().backends, 1, 0, stamp));
    }

    testing::PlacedDisk placed{{"mem:a"}, 1, 0};
    testing::Bytes first, second;
    std::uint64_t first_stamp = 0, second_stamp = 0;
};

TEST_F(PastDiskVersionTest, ShowsExactlyWhatTheVersionSealed) {
    const auto old = open_version(first_stamp);
    ASSERT_TRUE(old) << old.error().message();
    EXPECT_EQ(testing::read_path(*old, "a"), first);
    // One chunk, the first content's: those of the second and third contents are not part of this
    // state.
    EXPECT_EQ(old->placement.size(), 1u);
    EXPECT_EQ(old->data_count, 1u);

    // The journal entry written after the second state is not applied.
    const auto newer = open_version(second_stamp);
    ASSERT_TRUE(newer) << newer.error().message();
    EXPECT_EQ(testing::read_path(*newer, "a"), second);
    // Zero shows that the view stops at the sealed state and has not moved past entry 0.
    EXPECT_EQ(newer->journal_counter, 0u);
    EXPECT_FALSE(newer->chunk_cache || newer->local_state);
}

TEST_F(PastDiskVersionTest, ViewRefusesEveryWrite) {
    auto view = open_version(first_stamp);
    ASSERT_TRUE(view);
    const std::vector<std::uint8_t> bytes{1, 2, 3};
    storage::BlobStore& store = *view->record_store;
    const StorageError refusal = StorageError::unsupported("versione passata in sola lettura");
    // Each way of writing is tried by itself, because one that still reached the inner store would
    // change the live disk.
    EXPECT_EQ(run_task(store.put("catalog", bytes)), std::unexpected(refusal));
    EXPECT_EQ(run_task(store.put_checkpoint(state::state_object_key(placed.stored.id()), bytes)),
              std::unexpected(refusal));
    EXPECT_EQ(run_task(store.remove(state::state_object_key(placed.stored.id()))),
              std::unexpected(refusal));
    EXPECT_EQ(run_task(store.remove_prefix("disks/")), std::unexpected(refusal));
    EXPECT_EQ(run_task(store.remove_prefix_secure("disks/")), std::unexpected(refusal));
    // Reading through the view still works, and the state is still there after the refused
    // removals.
    EXPECT_TRUE(run_task(store.get_at(state::state_object_key(placed.stored.id()), first_stamp)));

    // A commit of the view fails rather than store the past over the present.
    state::testing::put_file(*view, "b", 9);
    // The commit wraps the refusal in a serialization error and keeps its message.
    EXPECT_EQ(run_task(commit_disk_state(*view, CommitMode::FullState)),
              std::unexpected(state::CoreError::serialization(refusal.message())));
    // The live store is checked directly: no newer state was written, and a normal load still
    // gives the third content.
    EXPECT_EQ(newest_state_stamp(), second_stamp);
    EXPECT_EQ(testing::read_path(placed.stored.reload(disk().backends), "a"),
              testing::random_content(3));
}

TEST_F(PastDiskVersionTest, ReadFailuresComeBackAsStorageErrors) {
    // One below the first state's stamp there is nothing to open: the answer is not_found, not the
    // next newer version.
    const auto before = open_version(first_stamp - 1);
    EXPECT_EQ(before, std::unexpected(state::CoreError::from_storage(StorageError::not_found())));

    // Used here for what it does not override: get_at ends in the base class's answer,
    // Unsupported, although the inner store has the version. The suffix and the offline error play
    // no part, since a hit would show as offline.
    const auto without_history = std::make_shared<testing::KeyFailingStore>(
        placed.stored.store_handle(), BlobStoreOperation::Get, "nessuna", StorageError::offline());
    const auto refused = open_version(first_stamp, without_history);
    ASSERT_FALSE(refused);
    // Asserted first, because the next line dereferences the payload pointer.
    ASSERT_EQ(refused.error().kind(), state::CoreError::Kind::Storage);
    EXPECT_EQ(refused.error().payload_if<StorageError>()->kind, StorageErrorKind::Unsupported);

    placed.stored.store().fail(BlobStoreOperation::GetAt, StorageError::offline());
    EXPECT_EQ(open_version(first_stamp),
              std::unexpected(state::CoreError::from_storage(StorageError::offline())));
}

TEST_F(PastDiskVersionTest, AnotherMasterKeyDoesNotOpenIt) {
    const auto opened = testing::run_disk_task(
        open_disk_version(state::testing::filled_key(0x43), placed.stored.id(),
                          placed.stored.store_handle(), disk().backends, 1, 0, first_stamp));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind(), state::CoreError::Kind::Crypto);
}

}  // namespace
}  // namespace velmora::engine::past_disk_version_test
