/*
 * Checks how a sealed record reaches the store and in which order. The first group hands
 * hand-built records to store_sealed_record over a memory store and reads the result from object
 * versions, call counts and injected faults. The order it holds to is old witness out, state in,
 * journal out, so a failure at one step leaves the later ones undone. The remaining tests start
 * from a whole disk: saving writes a full state rather than a journal entry, and a commit waits
 * until the back ends have made their puts durable.
 */
#include <gtest/gtest.h>

#include <velmora/crypto/hashing.hpp>
#include <velmora/engine/sealed_record_store.hpp>
#include <velmora/state/disk_object_keys.hpp>
#include <velmora/storage/forwarding_backend.hpp>
#include <velmora/storage/memory_backend.hpp>
#include <velmora/storage/memory_store.hpp>
#include <velmora/storage/testing/run_task.hpp>

#include "delaying_store.hpp"
#include "loaded_disk.hpp"

namespace velmora::engine::sealed_record_store_test {
namespace {

using storage::BlobStoreOperation;
using storage::StorageError;
using storage::testing::run_task;

const std::vector<std::uint8_t> kBytes = {1, 2, 3};
// Differs from kBytes so that a test can tell a newly written witness from older bytes under the
// same key.
const std::vector<std::uint8_t> kWitness = {4, 5};

class SealedRecordStoreTest : public ::testing::Test {
  protected:
    // These two journal entries count as two Put calls, and the exact put counts in the tests
    // below include them.
    SealedRecordStoreTest() {
        EXPECT_TRUE(run_task(store_->put("disks/d/jrnl/00000000000000000000", kBytes)));
        EXPECT_TRUE(run_task(store_->put("disks/d/jrnl/00000000000000000001", kBytes)));
    }

    // The witness key begins with the journal prefix, so the witness lies among the journal's
    // objects. The record takes the store_ pointer at the time of the call, and a test that wants
    // another store sets the field afterwards.
    [[nodiscard]] state::FullStateWrite full_state(bool save_point) const {
        state::FullStateWrite full;
        full.key = "disks/d/state";
        full.bytes = kBytes;
        full.witness_key = "disks/d/jrnl/-witness";
        full.witness = kWitness;
        full.journal_prefix = "disks/d/jrnl/";
        full.save_point = save_point;
        full.store = store_;
        return full;
    }

    // Looks at entry 1 only, which stands for the whole journal.
    [[nodiscard]] bool journal_left() const {
        return !store_->versions("disks/d/jrnl/00000000000000000001").empty();
    }

    state::StoreResult store(const state::SealOutcome& outcome) {
        return run_task(store_sealed_record(outcome));
    }

    std::shared_ptr<storage::MemoryStore> store_ = std::make_shared<storage::MemoryStore>();
};

TEST_F(SealedRecordStoreTest, ADeltaIsPutUnderItsKeyAndRemovesNothing) {
    // Sequence 2 follows entries 0 and 1 from the constructor, so the key is new and ends up with
    // exactly one version.
    const state::JournalDeltaWrite delta{.key = "disks/d/jrnl/00000000000000000002",
                                         .bytes = kBytes,
                                         .seq = 2,
                                         .store = store_,
                                         .releases = {}};
    EXPECT_EQ(store(delta), state::StoreResult::stored());
    EXPECT_EQ(store_->versions(delta.key).size(), 1u);
    EXPECT_EQ(store_->calls(BlobStoreOperation::RemovePrefix), 0u);
    EXPECT_TRUE(journal_left());
}

TEST_F(SealedRecordStoreTest, AFullStateSupersedesTheJournal) {
    EXPECT_EQ(store(full_state(false)), state::StoreResult::stored());
    EXPECT_FALSE(store_->versions("disks/d/state").back().checkpoint);
    EXPECT_FALSE(journal_left());

    EXPECT_EQ(store(full_state(true)), state::StoreResult::stored());
    // Two full states were stored but only one checkpoint call was made, so the first, without
    // save_point, went through a plain put.
    EXPECT_EQ(store_->calls(BlobStoreOperation::PutCheckpoint), 1u);
    EXPECT_TRUE(store_->versions("disks/d/state").back().checkpoint);
}

TEST_F(SealedRecordStoreTest, AFailedJournalRemovalStillStoresTheState) {
    // The state is already written when the journal is removed, so a failure there leaves
    // superseded entries behind but does not turn the result into an error.
    store_->fail(BlobStoreOperation::RemovePrefix, StorageError::offline());
    EXPECT_EQ(store(full_state(false)), state::StoreResult::stored());
    EXPECT_TRUE(journal_left());
}

TEST_F(SealedRecordStoreTest, AFailedWriteRemovesNothing) {
    // The fault stays in force until it is replaced, so both calls below fail from this one
    // setting.
    store_->fail(BlobStoreOperation::Put, StorageError::offline());
    EXPECT_EQ(store(full_state(false)), state::StoreResult::of_error(StorageError::offline()));
    EXPECT_EQ(store(full_state(false)).kind, state::StoreResult::Kind::Offline);

    // An offline store gets a kind of its own, while this error becomes Failed and keeps its
    // message.
    store_->fail(BlobStoreOperation::Put, StorageError::not_found());
    const state::StoreResult failed = store(full_state(false));
    EXPECT_EQ(failed.kind, state::StoreResult::Kind::Failed);
    EXPECT_EQ(failed.error.message(), "oggetto non trovato");
    // Zero after three failed attempts: the journal is still needed as long as no newer state is
    // stored.
    EXPECT_EQ(store_->calls(BlobStoreOperation::RemovePrefix), 0u);
    EXPECT_TRUE(journal_left());
}

// The witness of the state replaced goes first; a new one is put only where the store gives no
// tag (the delaying store gives none).
TEST_F(SealedRecordStoreTest, TheWitnessGoesBeforeTheStateAndComesBackWhereNoTagIs) {
    const std::string witness = "disks/d/jrnl/-witness";
    ASSERT_TRUE(run_task(store_->put(witness, kBytes)));
    // The memory store returns a tag for the state, so the old witness is removed and no new one
    // is written.
    const state::StoreResult tagged = store(full_state(false));
    EXPECT_TRUE(tagged.state_tag);
    EXPECT_FALSE(tagged.witness_hash);
    EXPECT_TRUE(store_->versions(witness).empty());

    state::FullStateWrite untagged = full_state(false);
    // The wrapper passes calls on to the same store_, so versions and counts can still be read
    // there, but the caller gets no tag.
    untagged.store =
        std::make_shared<state::testing::DelayingStore>(store_, std::chrono::milliseconds(0));
    EXPECT_EQ(store(untagged).witness_hash, crypto::content_hash(kWitness));
    EXPECT_EQ(store_->versions(witness).back().bytes, kWitness);

    // Removing the old witness comes before the state put, so this fault stops the write early and
    // the state keeps its two earlier versions.
    store_->fail(BlobStoreOperation::Remove, StorageError::offline());
    EXPECT_EQ(store(untagged), state::StoreResult::of_error(StorageError::offline()));
    EXPECT_EQ(store_->versions("disks/d/state").size(), 2u);
    // Two journal entries from the constructor, the witness put by hand, two states and one new
    // witness make six. The refused attempt adds none.
    EXPECT_EQ(store_->calls(BlobStoreOperation::Put), 6u);
}

TEST_F(SealedRecordStoreTest, NothingToStoreTouchesNoStore) {
    EXPECT_EQ(store(state::NothingToStore{}), state::StoreResult::stored());
    EXPECT_EQ(store_->calls(BlobStoreOperation::Put), 2u);
}

// Over a store that answers only after timer waits, so the calling thread sleeps and wakes.
TEST_F(SealedRecordStoreTest, TheBlockingFormAnswersAsTheTaskDoes) {
    // The empty entry is the round without a fault.
    const std::optional<StorageError> faults[] = {std::nullopt, StorageError::offline(),
                                                  StorageError::not_found()};
    for (const auto& fault : faults) {
        // A new store for each round keeps an earlier fault or journal removal from leaking into
        // the next. It must be in place before full_state copies the pointer.
        store_ = std::make_shared<storage::MemoryStore>();
        ASSERT_TRUE(run_task(store_->put("disks/d/jrnl/00000000000000000001", kBytes)));
        if (fault) store_->fail(BlobStoreOperation::Put, *fault);
        state::FullStateWrite full = full_state(false);
        full.store =
            std::make_shared<state::testing::DelayingStore>(store_, std::chrono::milliseconds(2));

        const state::StoreResult blocking = block_on_store_sealed_record(full);
        EXPECT_EQ(blocking,
                  fault ? state::StoreResult::of_error(*fault) : state::StoreResult::stored());
        EXPECT_EQ(journal_left(), fault.has_value());
        // The same record goes through the task form too, and both forms must give the same
        // answer.
        EXPECT_EQ(store(full), blocking);
    }
}

// Changes that the mount's periodic save would write as a journal entry.
TEST(SaveDiskState, AlwaysStoresTheWholeState) {
    const testing::StoredDisk stored;
    state::OpenDisk disk = stored.create();
    ASSERT_TRUE(testing::commit(disk));
    state::testing::put_file(disk, "/nuovo", 5);

    ASSERT_TRUE(run_task(save_disk_state(disk)));
    // One version is from the commit above, the other from this save.
    EXPECT_EQ(stored.store().versions(state::state_object_key(stored.id())).size(), 2u);
    // The first journal slot stays empty, which shows that the change was not written as a delta.
    EXPECT_TRUE(stored.store().versions(state::journal_object_key(stored.id(), 0)).empty());
    EXPECT_EQ(state::fat_file_paths(stored.reload().fat), state::fat_file_paths(disk.fat));

    // Nothing pending: nothing stored.
    ASSERT_TRUE(run_task(save_disk_state(disk)));
    // Still the commit and the first save, so the second save made no put.
    EXPECT_EQ(stored.store().calls(BlobStoreOperation::Put), 2u);
}

// A back end that notes how many records its disk's store held put when its barrier ran, and
// fails the barrier when told to.
class BarrierNotes final : public storage::ForwardingBackend {
  public:
    explicit BarrierNotes(const storage::MemoryStore& store)
        : ForwardingBackend(std::make_shared<storage::MemoryBackend>("local")), store_(store) {}

    Task<storage::Result<void>> make_puts_durable() override {
        // Noted before the fault is looked at, so a barrier that fails leaves its count as well.
        puts_at_barrier.push_back(store_.calls(BlobStoreOperation::Put));
        if (fail) co_return std::unexpected(StorageError::backend("disco pieno"));
        co_return storage::Result<void>{};
    }

    bool fail = false;
    std::vector<std::uint64_t> puts_at_barrier;

  private:
    // Not owned: the store must outlive this back end. In the test below, the StoredDisk is
    // declared before the disk that holds the barrier.
    const storage::MemoryStore& store_;
};

// A command's commit on a disk that no drive holds stores its state only over durable fragments.
TEST(CommitDiskState, StoresTheStateOnlyOnceTheBackEndsMadeTheirPutsDurable) {
    const testing::StoredDisk stored;
    state::OpenDisk disk = stored.create();
    ASSERT_TRUE(testing::commit(disk));
    const auto barrier = std::make_shared<BarrierNotes>(stored.store());
    disk.backends = {barrier};

    state::testing::put_file(disk, "/primo", 5);
    const std::uint64_t before = stored.store().calls(BlobStoreOperation::Put);
    ASSERT_TRUE(run_task(commit_disk_state(disk, CommitMode::Save)));
    // One entry equal to the earlier count means that the barrier ran once and that the state had
    // not been put by then.
    EXPECT_EQ(barrier->puts_at_barrier, std::vector<std::uint64_t>{before});
    EXPECT_EQ(stored.store().calls(BlobStoreOperation::Put), before + 1);

    // A failed barrier stores nothing, and what its seal took goes into the next whole state.
    barrier->fail = true;
    state::testing::put_file(disk, "/secondo", 5);
    const auto refused = run_task(commit_disk_state(disk, CommitMode::Save));
    ASSERT_FALSE(refused);
    EXPECT_EQ(stored.store().calls(BlobStoreOperation::Put), before + 1);
    EXPECT_TRUE(disk.full_state_due);

    barrier->fail = false;
    ASSERT_TRUE(run_task(commit_disk_state(disk, CommitMode::Save)));
    // The reloaded tree must match the one in memory, including /secondo, whose first commit was
    // refused.
    EXPECT_EQ(state::fat_file_paths(stored.reload().fat), state::fat_file_paths(disk.fat));
}

}  // namespace
}  // namespace velmora::engine::sealed_record_store_test
