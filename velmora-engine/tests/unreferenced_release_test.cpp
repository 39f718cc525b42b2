/*
 * Checks the sweep that releases chunks which neither the live tree, the trash, a snapshot nor a
 * kept file version refers to. The sweep takes them out of the placement in memory, stores the
 * whole state, and only then deletes their fragments from the back ends. That order is what the
 * tests on a failing store and on a crash protect: a stored state must not name fragments that are
 * already gone. Most tests build references on a disk with placed content, drop some in memory,
 * sweep, and compare the report with what the back ends still hold.
 */
#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <functional>
#include <string>
#include <vector>
#include <velmora/engine/orphan_scan.hpp>
#include <velmora/engine/snapshots.hpp>
#include <velmora/engine/unreferenced_release.hpp>
#include <velmora/state/disk_object_keys.hpp>
#include <velmora/state/file_versions.hpp>
#include <velmora/state/snapshot_tree.hpp>
#include <velmora/state/trash.hpp>
#include <velmora/storage/testing/temp_folder.hpp>

#include "disk_samples.hpp"
#include "placed_disk.hpp"

namespace velmora::engine::unreferenced_release_test {
namespace {

using storage::BackendOperation;
using storage::Fault;
using storage::StorageError;
using storage::testing::run_task;
using Progress = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// Every file of the live tree and of every snapshot reads back from the storages.
::testing::AssertionResult every_tree_readable(const state::OpenDisk& disk) {
    std::vector<state::FilePathMap> trees{state::fat_file_paths(disk.fat)};
    // Snapshot trees are resolved through the disk's current node table, so a sweep that collected
    // a node a snapshot still needs shows up below as "no node".
    for (const state::SnapshotRecord& record : disk.snapshots) {
        trees.push_back(state::snapshot_file_paths(disk.fat, record.snapshot));
    }
    for (const state::FilePathMap& tree : trees) {
        for (const auto& [inode, file] : tree) {
            const auto node = disk.fat.fat_node_by_hash(file.node);
            if (!node) return ::testing::AssertionFailure() << file.path << ": no node";
            // Reading the content, and not just looking up the placement, also catches fragments
            // that were deleted while their entry stayed.
            const auto content = testing::read_node(disk, **node);
            if (!content)
                return ::testing::AssertionFailure() << file.path << ": " << content.error();
        }
    }
    return ::testing::AssertionSuccess();
}

// Files with placed content over three back ends (2 data and 1 parity fragment per chunk),
// their first whole state stored.
class ReleaseTest : public ::testing::Test {
  public:
    explicit ReleaseTest(std::vector<std::string> ids = {"mem:a", "mem:b", "mem:c"},
                         std::uint8_t data = 2, std::uint8_t parity = 1)
        : placed(ids, data, parity) {}

    void SetUp() override { ASSERT_TRUE(testing::commit(disk())); }

    state::OpenDisk& disk() { return placed.disk; }

    std::expected<GcReport, state::CoreError> sweep() {
        // The callback appends and nothing clears the list, so a test that checks progress should
        // sweep once.
        return run_task(sweep_unreferenced(disk(), [this](std::uint64_t done, std::uint64_t total) {
            progress.emplace_back(done, total);
        }));
    }

    // Counts the stored versions of the state object; a difference of one between two calls means
    // one whole state was written.
    [[nodiscard]] std::size_t state_writes() const {
        return placed.stored.store().versions(state::state_object_key(placed.stored.id())).size();
    }

    // Changes the open disk only. The stored state learns of the snapshot at a later commit or
    // sweep.
    void take_snapshot_in_memory(std::string label) {
        ASSERT_TRUE(take_manual_snapshot(disk(), std::move(label), 1000));
    }

    testing::PlacedDisk placed;
    Progress progress;
};

TEST_F(ReleaseTest, EverythingReferencedDeletesNothingAndStoresTheWholeState) {
    placed.put_placed_file("a", 1);
    ASSERT_TRUE(disk().fat.fat_create_at_path("dir"));
    placed.put_placed_file("dir/b", 2);
    ASSERT_TRUE(testing::commit(disk()));
    // Counted after the commits above, so the later comparison sees only the write made by the
    // sweep.
    const std::size_t writes = state_writes();

    const auto report = sweep();
    ASSERT_TRUE(report);
    // Only the folder listings the edits replaced are collected.
    EXPECT_EQ(*report, (GcReport{0, 0, 0, report->nodes_removed}));
    // Progress is reported once even when there is nothing to delete, with a total of zero.
    EXPECT_EQ(progress, (Progress{{0, 0}}));
    EXPECT_EQ(placed.calls(BackendOperation::Remove), 0u);
    EXPECT_EQ(state_writes(), writes + 1);
    EXPECT_FALSE(disk().full_state_due);
    EXPECT_EQ(disk().placement.size(), 2u);
}

// A holder of the only reference to a file's first content, and how it lets go.
struct HolderCase {
    const char* name;
    // Takes the whole fixture because the kept version case must also place new content; letting
    // go needs only the disk.
    std::function<void(ReleaseTest&)> hold;
    std::function<void(state::OpenDisk&)> let_go;

    friend void PrintTo(const HolderCase& holder, std::ostream* out) { *out << holder.name; }
};

class ReleaseHolderTest : public ReleaseTest, public ::testing::WithParamInterface<HolderCase> {};

TEST_P(ReleaseHolderTest, ChunkStaysWhileItsOnlyHolderDoes) {
    placed.put_placed_file("a", 1);
    // The id is read before the holder acts, because afterwards the path "a" is gone or leads to
    // other content.
    const Hash held = (*disk().fat.resolve_path_node("a"))->chunks[0].id;
    GetParam().hold(*this);
    // Counted after the holder acts, since the kept version case places a second chunk: it goes
    // from 6 objects to 3, the other cases from 3 to 0.
    const std::size_t objects = placed.stored_objects();

    const auto kept = sweep();
    ASSERT_TRUE(kept) << kept.error().message();
    EXPECT_EQ(kept->chunks_removed, 0u);
    EXPECT_TRUE(disk().placement.contains(held));
    EXPECT_TRUE(every_tree_readable(disk()));

    GetParam().let_go(disk());
    const auto released = sweep();
    ASSERT_TRUE(released) << released.error().message();
    EXPECT_EQ(released->chunks_removed, 1u);
    // One chunk has 2 data fragments and 1 parity fragment, so releasing it deletes three objects.
    EXPECT_EQ(released->fragments_removed, 3u);
    EXPECT_FALSE(disk().placement.contains(held));
    EXPECT_EQ(placed.stored_objects(), objects - 3);
    EXPECT_TRUE(every_tree_readable(disk()));
    // The state loaded again from the store must agree with the deletions too, not just the disk
    // in memory.
    EXPECT_TRUE(every_tree_readable(placed.stored.reload(disk().backends)));
}

INSTANTIATE_TEST_SUITE_P(
    Holders, ReleaseHolderTest,
    ::testing::Values(HolderCase{"TrashEntry",
                                 [](ReleaseTest& test) {
                                     ASSERT_TRUE(state::fat_remove_path(test.disk(), "a", 5));
                                 },
                                 [](state::OpenDisk& disk) { disk.trash.clear(); }},
                      HolderCase{"Snapshot",
                                 [](ReleaseTest& test) {
                                     // The snapshot comes before the deletion, since it can only
                                     // hold a tree that still contains the file.
                                     test.take_snapshot_in_memory("prima");
                                     ASSERT_TRUE(state::fat_delete_path(test.disk(), "a"));
                                 },
                                 [](state::OpenDisk& disk) { disk.snapshots.clear(); }},
                      HolderCase{"KeptVersion",
                                 [](ReleaseTest& test) {
                                     state::OpenDisk& disk = test.disk();
                                     const InodeId inode = *disk.fat.fat_resolve_path("a");
                                     // The version is recorded before the overwrite; afterwards
                                     // the inode's entry would describe the new content and
                                     // nothing would hold the first.
                                     state::record_file_version(
                                         disk, inode, *disk.fat.fat_inode_entry(inode), 5);
                                     test.placed.put_placed_file("a", 2);
                                 },
                                 [](state::OpenDisk& disk) { disk.inode_versions.clear(); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReleaseTest, VersionsOfAnInodeNothingHoldsAreDroppedFirst) {
    placed.put_placed_file("a", 1);
    const InodeId inode = *disk().fat.fat_resolve_path("a");
    state::record_file_version(disk(), inode, *disk().fat.fat_inode_entry(inode), 5);
    placed.put_placed_file("a", 2);
    ASSERT_TRUE(state::fat_delete_path(disk(), "a"));
    state::forget_removed_paths(disk(), std::vector{inode});

    const auto report = sweep();
    ASSERT_TRUE(report);
    // Both the recorded content and the content that replaced it go in a single sweep. This works
    // only if the version list is dropped before references are counted, or the recorded chunk
    // would still look held.
    EXPECT_EQ(report->chunks_removed, 2u);
    EXPECT_GT(report->nodes_removed, 0u);
    EXPECT_TRUE(disk().inode_versions.empty());
    EXPECT_TRUE(disk().placement.empty());
}

TEST_F(ReleaseTest, BytesFreedCountWholeFragmentsWithADataCountOfZeroAsOne) {
    const struct {
        std::pair<std::uint8_t, std::uint8_t> ec;
        std::uint64_t ct_len;
    } entries[] = {{{0, 2}, 10}, {{4, 2}, 10}, {{2, 1}, 2001}};
    std::uint8_t seed = 1;
    for (const auto& entry : entries) {
        Hash id;
        id.bytes.fill(seed++);
        // The entries list no fragment locations, so there is nothing to delete, yet their sizes
        // still count as freed.
        disk().placement.insert_or_assign(id, storage::PlacementEntry{entry.ec, entry.ct_len, {}});
    }
    const auto report = sweep();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->chunks_removed, 3u);
    // Each fragment is the length divided by the data count, rounded up, and is multiplied by the
    // data and parity count. With 0 data taken as 1, 10 bytes give 10 x 3 = 30; 10 over 4 gives 3
    // x 6 = 18; 2001 over 2 gives 1001 x 3 = 3003.
    EXPECT_EQ(report->bytes_freed, 30u + 18u + 3003u);
    EXPECT_EQ(report->fragments_removed, 0u);
}

TEST_F(ReleaseTest, SeventeenChunksReportEveryEightAndAtTheLast) {
    for (std::uint32_t seed = 1; seed <= 17; ++seed) {
        // Each seed gives different content, so there are 17 separate chunks, and no file refers
        // to them.
        placed.place_chunk(testing::random_content(seed, 100));
    }
    const auto report = sweep();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->chunks_removed, 17u);
    EXPECT_EQ(report->fragments_removed, 51u);
    // The first report comes before any chunk is done, then one at each multiple of eight, and 17
    // is reported because it is the last.
    EXPECT_EQ(progress, (Progress{{0, 17}, {8, 17}, {16, 17}, {17, 17}}));
    EXPECT_EQ(placed.stored_objects(), 0u);
}

TEST_F(ReleaseTest, FailedDeletionsAreNotReported) {
    placed.place_chunk(testing::random_content(1));
    for (const testing::TestBackend& backend : placed.backends) {
        backend.faulty->add_fault(BackendOperation::Remove, Fault::fail(StorageError::offline()));
    }
    const auto report = sweep();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->chunks_removed, 1u);
    // The count covers the deletions attempted, so it is three although every back end refused and
    // all three objects remain.
    EXPECT_EQ(report->fragments_removed, 3u);
    EXPECT_EQ(placed.stored_objects(), 3u);
    // The placement no longer names these fragments, so the orphan scan is what can still find
    // them.
    EXPECT_EQ(run_task(scan_orphans(disk())).value().size(), 3u);
}

// The store does not take the released state: no fragment it still names may go.
TEST_F(ReleaseTest, UnstoredStateDeletesNoFragment) {
    placed.put_placed_file("a", 1);
    take_snapshot_in_memory("prima");
    ASSERT_TRUE(state::fat_delete_path(disk(), "a"));
    // The stored state now names the chunk through the snapshot. Clearing the snapshots afterwards
    // happens in memory only, so the two states disagree about whether the chunk is needed.
    ASSERT_TRUE(testing::commit(disk(), CommitMode::FullState));
    disk().snapshots.clear();
    placed.stored.store().fail(storage::BlobStoreOperation::Put, StorageError::offline());

    // The failure to store is returned as the result of the sweep, and no removal was even
    // attempted.
    EXPECT_EQ(sweep(), std::unexpected(state::CoreError::from_storage(StorageError::offline())));
    EXPECT_EQ(placed.calls(BackendOperation::Remove), 0u);
    placed.stored.store().heal(storage::BlobStoreOperation::Put);
    const state::OpenDisk stored = placed.stored.reload(disk().backends);
    ASSERT_EQ(stored.snapshots.size(), 1u);
    EXPECT_TRUE(every_tree_readable(stored));

    // Kept in the local folder instead: still nothing deleted, and nothing counted as freed.
    storage::testing::TempFolder folder;
    // With a local folder set, the failed put no longer fails the sweep: the state is kept there
    // and the disk is marked offline. The record store still holds the older state, so its
    // fragments have to stay.
    disk().local_state =
        std::make_shared<state::LocalStateDir>(state::LocalStateDir{folder.path()});
    placed.stored.store().fail(storage::BlobStoreOperation::Put, StorageError::offline());
    const auto kept_locally = sweep();
    ASSERT_TRUE(kept_locally) << kept_locally.error().message();
    EXPECT_EQ(kept_locally->fragments_removed, 0u);
    EXPECT_EQ(kept_locally->bytes_freed, 0u);
    EXPECT_EQ(placed.calls(BackendOperation::Remove), 0u);
    EXPECT_TRUE(disk().offline);
}

// One fragment per chunk on one back end, so a single deleted fragment makes its chunk
// unreadable.
class ReleaseCrashTest : public ReleaseTest {
  protected:
    ReleaseCrashTest() : ReleaseTest({"mem:a"}, 1, 0) {}
};

TEST_F(ReleaseCrashTest, CrashBetweenTheStoreAndTheDeletionsLeavesEverySnapshotReadable) {
    placed.put_placed_file("a", 1);
    placed.put_placed_file("b", 2);
    take_snapshot_in_memory("prima");
    placed.put_placed_file("a", 3);
    ASSERT_TRUE(state::fat_delete_path(disk(), "b"));
    take_snapshot_in_memory("seconda");
    ASSERT_TRUE(testing::commit(disk(), CommitMode::FullState));
    // The first snapshot alone held the first content of "a" and the content of "b", so dropping
    // it leaves two chunks to release. The live tree and the second snapshot share the third.
    disk().snapshots.erase(disk().snapshots.begin());
    // The first deletion goes through, every later one hangs until the crash.
    placed.backends[0].faulty->add_fault(BackendOperation::Remove, Fault::hang().after(1));

    // The loop is driven by hand here, so the test can stop the sweep between two deletions.
    boost::asio::io_context io;
    boost::asio::cancellation_signal crash;
    // The completion handler ignores the outcome, because a cancelled sweep is expected and only
    // what it left behind matters.
    boost::asio::co_spawn(
        io, sweep_unreferenced(disk(), [](std::uint64_t, std::uint64_t) {}),
        boost::asio::bind_cancellation_slot(crash.slot(), [](std::exception_ptr, const auto&) {}));
    // Runs one handler at a time until the second removal has been requested, which is the one
    // that hangs. The check on run_one ends the loop if the work runs out first.
    while (placed.calls(BackendOperation::Remove) < 2 && io.run_one() > 0) {
    }
    // Terminal cancellation is the kind a coroutine started by co_spawn accepts by default.
    crash.emit(boost::asio::cancellation_type::terminal);
    // Lets the cancelled coroutine unwind completely before the test reads the disk and the back
    // end.
    io.run();

    const state::OpenDisk stored = placed.stored.reload(disk().backends);
    ASSERT_EQ(stored.snapshots.size(), 1u);
    EXPECT_EQ(stored.snapshots[0].label, "seconda");
    // The state was stored before the first deletion, so it already names only the chunk shared by
    // the live tree and the remaining snapshot.
    EXPECT_EQ(stored.placement.size(), 1u);
    EXPECT_TRUE(every_tree_readable(stored));
    // What the crash left behind is what the orphan scan finds.
    EXPECT_EQ(run_task(scan_orphans(stored)).value().size(), 1u);
}

TEST_F(ReleaseTest, FragmentOfARemovedBackEndIsDeletedOnTheOneOfItsKind) {
    const testing::TestBackend drive = testing::test_backend("gdrive:nuovo");
    // The new drive becomes the disk's only back end, so neither of the back ends named in the
    // placement entries below is present.
    disk().backends = {drive.counting};
    const std::string prefix = "disks/" + state::disk_id_text(disk().disk_id) + "/obj/";
    const std::string one = prefix + std::string(32, '1');
    const std::string two = prefix + std::string(32, '2');
    // Written straight to the memory back end, beneath the layer that counts calls.
    ASSERT_TRUE(run_task(drive.memory->put(one, testing::random_content(1, 10))));
    ASSERT_TRUE(run_task(drive.memory->put(two, testing::random_content(2, 10))));
    Hash first, second;
    first.bytes.fill(1);
    second.bytes.fill(2);
    // The part before the colon decides the match: "gdrive:vecchio" is absent, but "gdrive:nuovo"
    // is of the same kind and receives the deletion.
    disk().placement.insert_or_assign(first, {{1, 0}, 10, {{0, "gdrive:vecchio", one, {}, {}}}});
    // No back end of kind "s3" is present, so this fragment is not looked for on the drive, even
    // though an object with its key lies there.
    disk().placement.insert_or_assign(second, {{1, 0}, 10, {{0, "s3:sparito", two, {}, {}}}});

    const auto report = sweep();
    ASSERT_TRUE(report);
    // Both fragments are counted as removed, while only one removal was sent and the second object
    // is still there.
    EXPECT_EQ(report->fragments_removed, 2u);
    EXPECT_EQ(drive.counting->calls(BackendOperation::Remove), 1u);
    EXPECT_EQ(run_task(drive.memory->list(prefix)).value(), std::vector<std::string>{two});
}

// The variant without a progress callback must release the chunk and delete its fragment just as
// the sweep does.
TEST(ReleaseUnreferencedTest, IsTheSweepWithoutProgress) {
    testing::PlacedDisk placed({"mem:a"}, 1, 0);
    placed.place_chunk(testing::random_content(1));
    const auto report = run_task(release_unreferenced(placed.disk));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->chunks_removed, 1u);
    EXPECT_EQ(placed.stored_objects(), 0u);
}

}  // namespace
}  // namespace velmora::engine::unreferenced_release_test
