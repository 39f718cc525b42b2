/*
 * Checks taking, thinning, finding and viewing snapshots of a disk's tree. The first fixture works
 * on a disk in memory, where a manual or automatic snapshot adds a record and returns the sealed
 * state for the caller to store. Tests change the tree between calls, because the comparison with
 * earlier snapshots decides whether an automatic one is taken. The second fixture uses a disk with
 * a store behind it and a call that also stores the state, and looks at what is left when the disk
 * is offline or the store refuses.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <variant>
#include <vector>
#include <velmora/engine/snapshots.hpp>
#include <velmora/state/disk_object_keys.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "disk_samples.hpp"
#include "loaded_disk.hpp"
#include "table_fixtures.hpp"

namespace velmora::engine::snapshots_test {
namespace {

using state::testing::file_node;

// Ages in seconds: one hour, one day, seven days and thirty days.
constexpr state::AutoSnapshotRetention kRetention{
    .keep_all_age = 3600, .hourly_age = 86400, .daily_age = 604800, .weekly_age = 2592000};

std::vector<std::uint64_t> seqs(const state::OpenDisk& disk) {
    std::vector<std::uint64_t> numbers;
    for (const state::SnapshotRecord& record : disk.snapshots) numbers.push_back(record.seq);
    return numbers;
}

class SnapshotsTest : public ::testing::Test {
  protected:
    // Writing the same path and seed again gives an equal tree, which the tests use to return to
    // an earlier snapshot's content.
    void write(std::string_view path, std::uint8_t seed) {
        ASSERT_TRUE(disk.fat.fat_update_node(path, file_node({seed}, seed)));
    }

    state::OpenDisk disk = state::testing::empty_disk();
};

TEST_F(SnapshotsTest, ManualSnapshotRecordsTreeSummaryAndSizePoint) {
    write("a.txt", 1);
    const auto taken = take_manual_snapshot(disk, "prima", 1000);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->seq, 1u);
    EXPECT_TRUE(std::holds_alternative<state::FullStateWrite>(taken->outcome));
    EXPECT_EQ(disk.next_snapshot_seq, 2u);
    ASSERT_EQ(disk.snapshots.size(), 1u);
    const state::SnapshotRecord& record = disk.snapshots.front();
    EXPECT_EQ(record.label, "prima");
    EXPECT_EQ(record.created_at, 1000u);
    EXPECT_FALSE(record.automatic);
    // The record holds a digest of the tree, which is what later trees can be compared with.
    EXPECT_EQ(record.snapshot, state::map_digest(disk.fat));
    EXPECT_EQ(record.summary.added.names, std::vector<std::string>{"a.txt"});
    EXPECT_EQ(disk.size_history, (std::vector<state::SizePoint>{{1000, 0, 1, "manual", "prima"}}));

    // The next summary starts from this snapshot, and equal trees are not refused here.
    const auto again = take_manual_snapshot(disk, "seconda", 1000);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->seq, 2u);
    // The tree has not changed since "prima", so the difference between the two is empty.
    EXPECT_EQ(disk.snapshots.back().summary, state::VersionSummary{});
    EXPECT_EQ(disk.size_history.size(), 2u);  // a manual point is always recorded
}

TEST_F(SnapshotsTest, SnapshotNumbersStopAtTheLargestValue) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    disk.next_snapshot_seq = kMax;
    // The last number is still handed out, but the counter stays there instead of wrapping round
    // to 0.
    EXPECT_EQ(take_manual_snapshot(disk, "x", 1)->seq, kMax);
    EXPECT_EQ(disk.next_snapshot_seq, kMax);
}

TEST_F(SnapshotsTest, AutomaticSnapshotNeedsANewTree) {
    EXPECT_EQ(prepare_auto_snapshot(disk, 100, kRetention), std::nullopt);  // only the root

    write("a.txt", 1);
    // The result has two layers: an empty optional means that no snapshot was due, and a filled
    // one holds either the outcome or an error. That is why both are checked before the outcome is
    // read.
    const auto taken = prepare_auto_snapshot(disk, 100, kRetention);
    ASSERT_TRUE(taken);
    ASSERT_TRUE(*taken);
    EXPECT_TRUE(std::holds_alternative<state::FullStateWrite>(**taken));
    EXPECT_TRUE(disk.snapshots.back().automatic);
    EXPECT_EQ(disk.snapshots.back().label, "");
    EXPECT_EQ(disk.size_history.back(), (state::SizePoint{100, 0, 1, "auto", ""}));

    EXPECT_EQ(prepare_auto_snapshot(disk, 200, kRetention), std::nullopt);  // nothing changed
    write("a.txt", 2);
    ASSERT_TRUE(take_manual_snapshot(disk, "b", 300));
    // Brings back the tree of snapshot 1, so an automatic snapshot has to be compared with more
    // than the newest record.
    write("a.txt", 1);
    // Changed since the newest snapshot, but equal to the first one.
    EXPECT_EQ(prepare_auto_snapshot(disk, 400, kRetention), std::nullopt);
    // The refused attempts used up no numbers.
    EXPECT_EQ(seqs(disk), (std::vector<std::uint64_t>{1, 2}));
}

TEST_F(SnapshotsTest, FoldersWithoutFilesTakeNoAutomaticSnapshot) {
    ASSERT_TRUE(disk.fat.fat_create_at_path("folder"));
    // A folder alone changes no file, so the summary is empty and nothing is taken.
    EXPECT_EQ(prepare_auto_snapshot(disk, 100, kRetention), std::nullopt);
    write("folder/f", 1);
    EXPECT_TRUE(*prepare_auto_snapshot(disk, 100, kRetention));
}

TEST_F(SnapshotsTest, AutomaticSnapshotThinsTheOlderOnes) {
    // 360000000 starts a clock hour; now is 2 h 40 min later.
    constexpr std::uint64_t kNow = 360009600;
    // Seq 1 is 40 days old, past the 30-day limit. Seqs 2 and 3 fall at 360000000 and 360001800,
    // inside the same clock hour. Each round writes a new file, since an unchanged tree would be
    // refused.
    for (const std::uint64_t age : {40u * 86400u, 9600u, 7800u}) {
        write("f" + std::to_string(age), 1);
        ASSERT_TRUE(*prepare_auto_snapshot(disk, kNow - age, kRetention));
    }
    // Seq 4 is older than every automatic one, yet it must stay because it was taken by hand.
    ASSERT_TRUE(take_manual_snapshot(disk, "tenuto", kNow - 50 * 86400));
    write("last", 2);
    // Cleared so that the check at the end can only see what the next call sets.
    disk.full_state_due = false;

    ASSERT_TRUE(*prepare_auto_snapshot(disk, kNow - 600, kRetention));
    // At the time of this call seqs 2 and 3 are 9000 and 7200 seconds old, both past the hour in
    // which all are kept, so their clock hour keeps only the newer one. Seq 1 is gone by age, 4 is
    // manual and 5 is new.
    EXPECT_EQ(seqs(disk), (std::vector<std::uint64_t>{3, 4, 5}));
    EXPECT_TRUE(disk.full_state_due);
}

TEST_F(SnapshotsTest, FindsViewsAndListsSnapshots) {
    write("a.txt", 1);
    ASSERT_TRUE(take_manual_snapshot(disk, "uno", 20));
    write("b.txt", 2);
    // Given an earlier time than seq 1, so that order by time and order by number differ.
    ASSERT_TRUE(take_manual_snapshot(disk, "due", 10));
    ASSERT_TRUE(take_manual_snapshot(disk, "tre", 20));

    EXPECT_EQ((*find_snapshot(disk, 2))->label, "due");
    EXPECT_EQ(find_snapshot(disk, 9),
              std::unexpected(state::CoreError(state::CoreError::Kind::SnapshotNotFound)));

    std::vector<std::string> labels;
    for (const SnapshotSummary& row : list_snapshots(disk)) labels.push_back(row.label);
    // Newest time first. "uno" and "tre" share time 20 and stay in order of their numbers.
    EXPECT_EQ(labels, (std::vector<std::string>{"uno", "tre", "due"}));

    EXPECT_EQ(snapshot_view_tree(disk, 9),
              std::unexpected(state::CoreError(state::CoreError::Kind::SnapshotNotFound)));
    // The view replaces the tree in the disk itself, so b.txt, written after snapshot 1, can no
    // longer be found in disk.fat.
    ASSERT_TRUE(snapshot_view_tree(disk, 1));
    EXPECT_TRUE(disk.fat.fat_resolve_path("a.txt"));
    EXPECT_FALSE(disk.fat.fat_resolve_path("b.txt"));
}

TEST_F(SnapshotsTest, EqualTreeGivesTheLargestMatchingSeq) {
    EXPECT_EQ(fat_equals_last_snapshot(disk), std::nullopt);
    write("a.txt", 1);
    ASSERT_TRUE(take_manual_snapshot(disk, "uno", 1));
    ASSERT_TRUE(take_manual_snapshot(disk, "due", 2));
    write("a.txt", 2);
    ASSERT_TRUE(take_manual_snapshot(disk, "tre", 3));
    EXPECT_EQ(fat_equals_last_snapshot(disk), 3u);
    write("a.txt", 1);
    // Seqs 1 and 2 both hold this tree, and the larger number is the answer even though seq 3 is
    // newer.
    EXPECT_EQ(fat_equals_last_snapshot(disk), 2u);
    write("a.txt", 3);
    EXPECT_EQ(fat_equals_last_snapshot(disk), std::nullopt);
}

// A disk whose first whole state is stored, for the snapshots that store themselves.
class TakeSnapshotTest : public ::testing::Test {
  protected:
    TakeSnapshotTest() {
        state::testing::put_file(disk, "a.txt", 1);
        EXPECT_TRUE(testing::commit(disk));
    }

    std::expected<std::uint64_t, state::CoreError> take(std::string label) {
        return storage::testing::run_task(take_snapshot(disk, std::move(label), 1000));
    }

    // Each whole state written adds a version under the same key, so tests compare this count
    // before and after.
    [[nodiscard]] std::size_t state_writes() const {
        return stored.store().versions(state::state_object_key(stored.id())).size();
    }

    // Must be declared before disk, whose initializer calls it.
    testing::StoredDisk stored;
    state::OpenDisk disk = stored.create();
};

TEST_F(TakeSnapshotTest, StoresTheWholeStateWithTheSnapshot) {
    const std::size_t writes = state_writes();
    EXPECT_EQ(take("prima"), 1u);
    EXPECT_EQ(take("seconda"), 2u);
    // The second snapshot has the same tree as the first and still writes a whole state of its
    // own.
    EXPECT_EQ(state_writes(), writes + 2);
    EXPECT_FALSE(disk.full_state_due);

    const state::OpenDisk reloaded = stored.reload();
    ASSERT_EQ(reloaded.snapshots.size(), 2u);
    EXPECT_EQ(reloaded.snapshots[0].label, "prima");
    EXPECT_EQ(reloaded.snapshots[1].seq, 2u);
    EXPECT_EQ(reloaded.next_snapshot_seq, 3u);
}

TEST_F(TakeSnapshotTest, DiskSavedLocallyStoresNothingAndAnswersTheSeq) {
    storage::testing::TempFolder folder;
    disk.local_state = std::make_shared<state::LocalStateDir>(state::LocalStateDir{folder.path()});
    // Offline with a local state folder: the snapshot goes to the state file there, and the store
    // gains no version.
    disk.offline = true;
    const std::size_t writes = state_writes();
    EXPECT_EQ(take("offline"), 1u);
    EXPECT_EQ(state_writes(), writes);
    EXPECT_TRUE(state::state_file_exists(*disk.local_state));
}

TEST_F(TakeSnapshotTest, RefusedStoreFailsAndKeepsTheSnapshotInMemory) {
    stored.store().fail(storage::BlobStoreOperation::Put, storage::StorageError::backend("no"));
    // The store's error comes back as a serialization error that carries its text.
    EXPECT_EQ(take("rifiutata"), std::unexpected(state::CoreError::serialization("backend: no")));
    EXPECT_EQ(seqs(disk), std::vector<std::uint64_t>{1});
    // The flag stays set, so the snapshot kept in memory is still waiting for a whole state to be
    // written.
    EXPECT_TRUE(disk.full_state_due);
}

}  // namespace
}  // namespace velmora::engine::snapshots_test
