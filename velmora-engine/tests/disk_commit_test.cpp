/*
 * Checks what a commit of a disk's changes writes, what bookkeeping it leaves on the disk, and
 * what happens when the store refuses. The store counts calls and can be told to fail. Changes
 * enter through put_file or direct edits of the disk, commit runs the whole sequence, and stored
 * versions or a reload show the result. Tests about changes arriving midway split a commit into
 * its steps, whose order matters: seal_state_and_journal, then storing the sealed record, then
 * commit_change with both results. The fixture has already committed once, so expectations start
 * from one stored state, an empty journal and generation 1.
 */
#include <gtest/gtest.h>

#include <optional>
#include <velmora/engine/disk_commit.hpp>
#include <velmora/engine/sealed_record_store.hpp>
#include <velmora/engine/went_offline.hpp>
#include <velmora/state/disk_object_keys.hpp>
#include <velmora/state/file_versions.hpp>
#include <velmora/state/hex_text.hpp>
#include <velmora/state/pending_uploads.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "loaded_disk.hpp"
#include "state_samples.hpp"

namespace velmora::engine::disk_commit_test {
namespace {

using state::testing::put_file;
using storage::BlobStoreOperation;
using storage::StorageError;
using testing::commit;

// Owns the store, one disk in it and a temporary folder that stays unused until a test attaches
// it, so by default a commit has nowhere local to fall back to.
class DiskCommitTest : public ::testing::Test {
  protected:
    // Runs after the members are built, so disk_ already exists here. The went-offline flag is
    // taken and dropped, so that a later take_went_offline reports on the commit under test.
    DiskCommitTest() {
        EXPECT_TRUE(commit(disk_));  // the disk's first whole state
        (void)take_went_offline();
    }

    // Counts the versions the store holds for the key now, not the calls made: a journal entry
    // that was written and then cleared counts 0 again.
    [[nodiscard]] std::size_t writes_of(const std::string& key) const {
        return stored_.store().versions(key).size();
    }
    // A sequence number restarts with the journal, so after a full state the entry for seq 0 is a
    // new one under the same key.
    [[nodiscard]] std::size_t journal_writes(std::uint64_t seq) const {
        return writes_of(state::journal_object_key(stored_.id(), seq));
    }
    // The fixture's first commit accounts for one of these, so a test that stores one more whole
    // state expects 2.
    [[nodiscard]] std::size_t state_writes() const {
        return writes_of(state::state_object_key(stored_.id()));
    }

    // The folder is not created here. A path that does not exist is therefore a way to get a local
    // state that cannot be written.
    void attach_local_folder(std::filesystem::path dir) {
        disk_.local_state =
            std::make_shared<state::LocalStateDir>(state::LocalStateDir{std::move(dir)});
    }

    // Must stay declared before disk_, whose initializer calls stored_.create().
    testing::StoredDisk stored_;
    state::OpenDisk disk_ = stored_.create();
    storage::testing::TempFolder folder_;
};

TEST_F(DiskCommitTest, NothingPendingStoresNothing) {
    // The count is taken before the commit because the fixture's own commit has already raised it.
    const std::uint64_t puts = stored_.store().calls(BlobStoreOperation::Put);
    ASSERT_TRUE(commit(disk_));
    EXPECT_EQ(stored_.store().calls(BlobStoreOperation::Put), puts);
    EXPECT_EQ(disk_.journal_counter, 0u);
    EXPECT_EQ(disk_.journal_generation, 1u);
}

TEST_F(DiskCommitTest, SixtyFourDeltasThenAFullStateThatClearsTheJournal) {
    // The counter is a uint8_t and would wrap from 255 to 0, so this loop ends only while
    // kMaxJournalDeltas is at most 255.
    for (std::uint8_t i = 0; i < kMaxJournalDeltas; ++i) {
        EXPECT_FALSE(disk_.full_state_due);
        put_file(disk_, "f" + std::to_string(i), i);
        ASSERT_TRUE(commit(disk_));
        // Delta i is stored under sequence number i and moves the counter to the next free one:
        // after i = 0 it is 1, after i = 63 it is 64.
        EXPECT_EQ(disk_.journal_counter, i + 1u);
    }
    // The 64th delta is still stored as a delta. It only marks the disk, so the whole state is
    // written by the commit after it.
    EXPECT_TRUE(disk_.full_state_due);
    EXPECT_EQ(journal_writes(63), 1u);
    EXPECT_EQ(state_writes(), 1u);

    put_file(disk_, "last", 200);
    ASSERT_TRUE(commit(disk_));
    EXPECT_EQ(state_writes(), 2u);
    // The change to "last" travels inside the whole state, so no entry 64 appears. The first and
    // last of the old entries are gone, the counter is back at 0 and the generation has moved from
    // 1 to 2.
    EXPECT_EQ(journal_writes(64), 0u);
    EXPECT_EQ(journal_writes(0), 0u);
    EXPECT_EQ(journal_writes(63), 0u);
    EXPECT_EQ(disk_.journal_counter, 0u);
    EXPECT_EQ(disk_.journal_generation, 2u);
    EXPECT_FALSE(disk_.full_state_due);
    EXPECT_EQ(state::testing::persistent(stored_.reload()), state::testing::persistent(disk_));
}

// The drive stores a whole state with the disk's lock released: a change no delta carries that
// comes while that store runs is not in it, and the next commit still stores a whole state.
TEST_F(DiskCommitTest, AReasonForAWholeStateGivenWhileOneIsStoredOutlivesThatStore) {
    put_file(disk_, "a", 1);
    // The content of the record is fixed here. What happens to the disk between this line and
    // commit_change belongs to a later commit.
    const auto sealed = seal_state_and_journal(disk_, CommitMode::FullState);
    ASSERT_TRUE(sealed);
    const InodeId inode = *disk_.fat.fat_resolve_path("a");
    // A recorded version alone is a change no delta carries, so the flag set next is the only
    // thing that asks for another whole state.
    state::record_file_version(disk_, inode, *disk_.fat.fat_inode_entry(inode), 5);
    disk_.full_state_due = true;
    // commit_change may clear only the reason that existed at sealing. If it reset full_state_due
    // outright, the next Save would write a delta and the version recorded above would be missing
    // after a reload.
    ASSERT_TRUE(commit_change(disk_, *sealed, block_on_store_sealed_record(*sealed)));

    EXPECT_TRUE(commit_seals_full_state(disk_, CommitMode::Save));
    put_file(disk_, "b", 2);
    ASSERT_TRUE(commit(disk_));
    EXPECT_EQ(state::testing::persistent(stored_.reload()), state::testing::persistent(disk_));
}

TEST_F(DiskCommitTest, ASavePointIsACheckpointWithASizePointAndANewBaseline) {
    put_file(disk_, "a", 1);
    ASSERT_TRUE(commit(disk_, CommitMode::SavePoint));
    // Version 0 is the fixture's state and version 1 the save point, which is why only the last
    // one is asked for its checkpoint mark.
    const auto versions = stored_.store().versions(state::state_object_key(stored_.id()));
    ASSERT_EQ(versions.size(), 2u);
    EXPECT_TRUE(versions.back().checkpoint);
    ASSERT_EQ(disk_.size_history.size(), 1u);
    EXPECT_EQ(disk_.size_history[0].kind, "auto");
    EXPECT_EQ(disk_.size_history[0].seq, 0u);
    EXPECT_EQ(disk_.size_history[0].title, "");
    // The baseline now holds the path "a", the tree as it was at the save point. Later save points
    // are compared with it to decide whether the tree changed.
    EXPECT_EQ(disk_.change_baseline.size(), 1u);
    ASSERT_TRUE(disk_.last_change);
    EXPECT_EQ(disk_.last_change->added.names, std::vector<std::string>{"a"});

    // Unchanged tree: nothing, unless the journal holds entries to fold in.
    ASSERT_TRUE(commit(disk_, CommitMode::SavePoint));
    EXPECT_EQ(state_writes(), 2u);
    put_file(disk_, "b", 2);
    ASSERT_TRUE(commit(disk_));
    // Setting the baseline by hand makes the tree look unchanged although "b" sits in the journal.
    // The save point then stores a plain whole state, the third version, with no checkpoint mark
    // and no second size point.
    disk_.change_baseline = state::fat_file_paths(disk_.fat);
    ASSERT_TRUE(commit(disk_, CommitMode::SavePoint));
    EXPECT_EQ(state_writes(), 3u);
    EXPECT_FALSE(stored_.store().versions(state::state_object_key(stored_.id())).back().checkpoint);
    EXPECT_EQ(disk_.size_history.size(), 1u);
}

// A placement recorded while the sealed write is being stored (an upload pass finishing during
// a publication's store) is in no stored record yet, so its staged copy must outlive that
// commit; the next stored commit carries the placement and lets the copy go.
TEST_F(DiskCommitTest, ACommitReleasesOnlyTheStagedCopiesItsWriteSealed) {
    disk_.chunk_cache = std::make_shared<const state::ChunkCache>(
        state::open_chunk_cache(folder_.path() / "chunks", 1 << 20).value());
    // The reference stays valid because the test never replaces disk_.chunk_cache.
    const state::ChunkCache& cache = *disk_.chunk_cache;
    // Both ids get the same bytes, since only the presence of a staged copy under its id is
    // checked.
    const std::vector<std::uint8_t> bytes(100, 7);
    const Hash sealed_before = state::testing::chunk(1).id;
    const Hash placed_during = state::testing::chunk(2).id;
    for (const Hash& id : {sealed_before, placed_during}) {
        ASSERT_TRUE(state::cache_put_staged(cache, id, bytes));
    }
    put_file(disk_, "a", 1);
    state::record_upload_placements(disk_, {{sealed_before, state::testing::placement_entry(1)}});

    // A delta and a whole state must obey the same release rule, so the round runs once for each.
    for (const CommitMode mode : {CommitMode::Save, CommitMode::FullState}) {
        SCOPED_TRACE(static_cast<int>(mode));
        auto outcome = seal_state_and_journal(disk_, mode);
        ASSERT_TRUE(outcome);
        // The store has finished before the second placement is recorded, so the sealed record
        // cannot contain it.
        const state::StoreResult stored = storage::testing::run_task(store_sealed_record(*outcome));
        state::record_upload_placements(disk_,
                                        {{placed_during, state::testing::placement_entry(2)}});
        ASSERT_TRUE(commit_change(disk_, *outcome, stored));
        EXPECT_FALSE(state::cache_contains(cache, sealed_before));
        EXPECT_TRUE(state::cache_contains(cache, placed_during));
        EXPECT_EQ(state::list_staged(cache),
                  std::vector<std::string>{state::to_hex(placed_during.bytes)});
        // The id waits in this list until a commit whose record includes its placement has been
        // stored. Dropping the staged copy earlier could lose the only bytes that the stored
        // records can account for.
        EXPECT_EQ(disk_.chunks_to_unstage, std::vector<Hash>{placed_during});

        ASSERT_TRUE(commit(disk_));
        EXPECT_FALSE(state::cache_contains(cache, placed_during));
        EXPECT_TRUE(state::list_staged(cache).empty());
        EXPECT_TRUE(disk_.chunks_to_unstage.empty());
        // The next round stages both again.
        for (const Hash& id : {sealed_before, placed_during}) {
            ASSERT_TRUE(state::cache_put_staged(cache, id, bytes));
        }
        // Gives the next round a pending file and a placement to seal. The mode's number keeps the
        // file name different in each round.
        put_file(disk_, "b" + std::to_string(static_cast<int>(mode)), 3);
        state::record_upload_placements(disk_,
                                        {{sealed_before, state::testing::placement_entry(1)}});
    }
}

TEST_F(DiskCommitTest, WhileOfflineEveryCommitSavesTheWholeStateLocally) {
    attach_local_folder(folder_.path());
    disk_.offline = true;
    put_file(disk_, "a", 1);
    ASSERT_TRUE(commit(disk_));
    EXPECT_TRUE(state_file_exists(*disk_.local_state));
    // The single Put is the fixture's commit: an offline commit does not try the store.
    EXPECT_EQ(stored_.store().calls(BlobStoreOperation::Put), 1u);
    // The store still lacks the change, so a whole state remains due, while the pending nodes are
    // emptied because the local state has them.
    EXPECT_TRUE(disk_.full_state_due);
    EXPECT_TRUE(disk_.fat.pending_nodes().empty());
}

TEST_F(DiskCommitTest, OnlyAStateWithNothingPendingClearsTheLocalState) {
    attach_local_folder(folder_.path());
    disk_.offline = true;
    // A change the file tree does not show (a snapshot, the trash) leaves the full state due.
    disk_.full_state_due = true;
    ASSERT_TRUE(commit(disk_));
    EXPECT_TRUE(state_file_exists(*disk_.local_state));

    disk_.full_state_due = false;
    // The store itself has no such entries. The counter alone shows that journaled changes do not
    // count as pending, so the local state may go even while the disk is marked offline.
    disk_.journal_counter = 3;  // the store holds it all, in its journal
    ASSERT_TRUE(commit(disk_));
    EXPECT_FALSE(state::local_state_present(*disk_.local_state));
}

// These three enums are opened with using enum in one namespace, so no enumerator name may appear
// in two of them.
enum class Shape { Delta, Full };
enum class Answer { Stored, Offline, Failed };
enum class Local { Writable, Unwritable, None };

// One combination of commit shape, store answer and local folder, with the outcome expected. Rows
// are filled by position and four bools sit side by side, so a swapped pair would still compile.
struct FaultRow {
    const char* name;
    Shape shape;
    Answer answer;
    Local local;
    std::optional<state::CoreError::Kind> error;  // none: the commit succeeds
    bool record_stored;                           // the sealed record reached the store
    bool state_file;                              // "state" is in the local folder
    bool offline;
    bool went_offline;
};

class CommitFaultTest : public DiskCommitTest, public ::testing::WithParamInterface<FaultRow> {};

// The rule behind the table is that a commit succeeds when its record reached the store or the
// local folder took the whole state, and otherwise returns an error.
TEST_P(CommitFaultTest, NoCommitSucceedsWhileItsChangesAreKeptNowhere) {
    const FaultRow& row = GetParam();
    if (row.local == Local::Writable) attach_local_folder(folder_.path());
    // Nothing creates "missing", so writing the local state there fails.
    if (row.local == Local::Unwritable) attach_local_folder(folder_.path() / "missing");
    put_file(disk_, "a", 1);
    const StorageError error =
        row.answer == Answer::Offline ? StorageError::offline() : StorageError::backend("pieno");
    if (row.answer != Answer::Stored) {
        // Both operations fail, so the row's answer does not depend on which of them the commit
        // uses.
        stored_.store().fail(BlobStoreOperation::Put, error);
        stored_.store().fail(BlobStoreOperation::PutCheckpoint, error);
    }
    const auto mode = row.shape == Shape::Delta ? CommitMode::Save : CommitMode::FullState;
    const bool delta = row.shape == Shape::Delta;

    const auto committed = commit(disk_, mode);
    if (row.error) {
        ASSERT_FALSE(committed);
        EXPECT_EQ(committed.error().kind(), *row.error);
    } else {
        EXPECT_TRUE(committed) << committed.error().message();
    }
    // A stored delta gives one journal entry and leaves one state. A stored whole state gives two
    // states and no journal entry. A refused record leaves one state and no entry.
    EXPECT_EQ(journal_writes(0), row.record_stored && delta ? 1u : 0u);
    EXPECT_EQ(state_writes(), row.record_stored && !delta ? 2u : 1u);
    EXPECT_EQ(disk_.local_state && state_file_exists(*disk_.local_state), row.state_file);
    EXPECT_EQ(disk_.offline, row.offline);
    EXPECT_EQ(take_went_offline(), row.went_offline);
    // Even a failed delta makes a whole state due, so the retry does not depend on the journal
    // entry that was refused.
    EXPECT_EQ(disk_.full_state_due, !row.record_stored);
    EXPECT_EQ(disk_.journal_counter, row.record_stored && delta ? 1u : 0u);

    // Once the store answers again, the next commit brings everything there.
    stored_.store().heal(BlobStoreOperation::Put);
    stored_.store().heal(BlobStoreOperation::PutCheckpoint);
    disk_.offline = false;
    // In the refused rows this stores the whole state that was due. In the stored rows nothing is
    // pending and the reload already matches.
    ASSERT_TRUE(commit(disk_));
    EXPECT_EQ(state::testing::persistent(stored_.reload()), state::testing::persistent(disk_));
}

using enum Shape;
using enum Answer;
using enum Local;
using Kind = state::CoreError::Kind;
constexpr std::optional<Kind> kOk;

// {name, shape, answer, local folder, error, stored, state file, offline, went offline}
const FaultRow kFaultRows[] = {
    {"DeltaStoredLocal", Delta, Stored, Writable, kOk, true, false, false, false},
    {"DeltaStoredUnwritable", Delta, Stored, Unwritable, kOk, true, false, false, false},
    {"DeltaStoredNoFolder", Delta, Stored, None, kOk, true, false, false, false},
    {"DeltaOfflineLocal", Delta, Offline, Writable, kOk, false, true, true, true},
    {"DeltaOfflineUnwritable", Delta, Offline, Unwritable, Kind::Other, false, false, true, true},
    {"DeltaOfflineNoFolder", Delta, Offline, None, Kind::Storage, false, false, true, true},
    {"DeltaFailedLocal", Delta, Failed, Writable, kOk, false, true, true, true},
    {"DeltaFailedUnwritable", Delta, Failed, Unwritable, Kind::Other, false, false, true, true},
    {"DeltaFailedNoFolder", Delta, Failed, None, Kind::Serialization, false, false, false, false},
    {"FullStoredLocal", Full, Stored, Writable, kOk, true, false, false, false},
    {"FullStoredUnwritable", Full, Stored, Unwritable, kOk, true, false, false, false},
    {"FullStoredNoFolder", Full, Stored, None, kOk, true, false, false, false},
    {"FullOfflineLocal", Full, Offline, Writable, kOk, false, true, true, true},
    {"FullOfflineUnwritable", Full, Offline, Unwritable, Kind::Other, false, false, true, true},
    {"FullOfflineNoFolder", Full, Offline, None, Kind::Storage, false, false, true, true},
    {"FullFailedLocal", Full, Failed, Writable, kOk, false, true, true, true},
    {"FullFailedUnwritable", Full, Failed, Unwritable, Kind::Other, false, false, true, true},
    {"FullFailedNoFolder", Full, Failed, None, Kind::Serialization, false, false, false, false},
};

// The row name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Matrix, CommitFaultTest, ::testing::ValuesIn(kFaultRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::engine::disk_commit_test
