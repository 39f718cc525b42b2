/*
 * Checks which chunks a deferred finalize frees after a file was rewritten, and which it has to
 * keep. The fixture writes "/a" twice, and each test decides what still refers to the first
 * content: nothing, a snapshot, a kept version or an open view of an earlier state. The sweep's
 * report is held against the placement table and the Remove calls that reached the back end, so a
 * report that differs from what was done shows up.
 */
#include <gtest/gtest.h>

#include <velmora/fs/deferred_finalize.hpp>
#include <velmora/fs/disk_services.hpp>
#include <velmora/fs/file_versions.hpp>
#include <velmora/fs/open_handles.hpp>
#include <velmora/state/hex_text.hpp>

#include "cached_disk.hpp"
#include "mounted_disk.hpp"

namespace velmora::fs::deferred_finalize_test {
namespace {

using storage::BackendOperation;
using testing::CachedDisk;
using testing::MountedDisk;

// "/a" written twice through the drive, each content one chunk placed on the back end; what
// holds on to the first content is up to each test.
class DeferredFinalizeTest : public ::testing::Test {
  protected:
    // Opens "/a", or creates it the first time, and cuts it to nothing before writing, so that the
    // new text replaces the old one instead of overlaying it. The version is recorded after the
    // close, once the new content is stored.
    void write(std::string_view text, bool keep_version = false) {
        const auto opened = mounted_.open("/a");
        const std::uint64_t id = opened ? *opened : *mounted_.create("/a");
        mounted_.with_state([id](FsState& fs) { mark_handle_writable(fs, id); });
        ASSERT_TRUE(mounted_.set_len(id, 0));
        ASSERT_TRUE(mounted_.write(id, 0, text));
        ASSERT_TRUE(mounted_.close(id));
        if (keep_version) {
            ASSERT_TRUE(
                mounted_.with_state([](FsState& fs) { return fs_record_version(fs, "/a", 1); }));
        }
    }

    engine::GcReport finalize() {
        return mounted_
            .with_state([this](FsState& fs) { return mounted_.run(fs_deferred_finalize(fs)); })
            .value();
    }

    std::size_t placements() {
        return mounted_.with_state([](FsState& fs) { return fs.disk.placement.size(); });
    }
    std::uint64_t removals() const { return disk_.counting->calls(BackendOperation::Remove); }

    // Declared before mounted_, whose state is created from it, and therefore also destroyed after
    // it.
    CachedDisk disk_;
    MountedDisk mounted_{fs_state_new(disk_.create(false))};
};

TEST_F(DeferredFinalizeTest, FreesAChunkNothingRefersToOnce) {
    write("primo contenuto");
    write("secondo contenuto");
    ASSERT_EQ(placements(), 2u);

    const engine::GcReport report = finalize();
    EXPECT_EQ(report.chunks_removed, 1u);
    EXPECT_EQ(report.fragments_removed, 1u);
    EXPECT_GT(report.bytes_freed, 0u);
    // Only a lower bound: replacing the file leaves at least one old node behind, and the exact
    // number is not what this test is about.
    EXPECT_GE(report.nodes_removed, 1u);
    EXPECT_EQ(placements(), 1u);
    EXPECT_EQ(removals(), 1u);
    EXPECT_EQ(disk_.stored_objects(), 1u);

    // A second sweep finds nothing, and the count of removals stays at one, so the chunk is not
    // deleted twice.
    EXPECT_EQ(finalize().chunks_removed, 0u);
    EXPECT_EQ(removals(), 1u);
    // The test never calls save, so the reload shows that the result of the sweep has reached the
    // stored state by itself.
    const state::OpenDisk loaded = disk_.reload();
    EXPECT_EQ(loaded.placement.size(), 1u);
    EXPECT_EQ(CachedDisk::stored_text(loaded, "/a"), "secondo contenuto");
}

// The snapshot is taken between the two writes and so refers to the first content, which the file
// itself no longer names.
TEST_F(DeferredFinalizeTest, KeepsWhatASnapshotStillNeeds) {
    write("primo contenuto");
    ASSERT_TRUE(
        mounted_.with_state([](FsState& fs) { return snapshot_create_manual(fs, 1, "s"); }));
    write("secondo contenuto");

    const engine::GcReport report = finalize();
    EXPECT_EQ(report.chunks_removed, 0u);
    EXPECT_EQ(report.fragments_removed, 0u);
    EXPECT_EQ(placements(), 2u);
    EXPECT_EQ(removals(), 0u);
}

TEST_F(DeferredFinalizeTest, KeepsWhatAKeptVersionStillNeeds) {
    write("primo contenuto", true);
    write("secondo contenuto", true);

    EXPECT_EQ(finalize().chunks_removed, 0u);
    EXPECT_EQ(removals(), 0u);
    const auto versions =
        mounted_.with_state([](FsState& fs) { return file_versions(fs, "/a").value(); });
    // The list runs from newest to oldest: of the two entries, index 1 is the first content.
    // Reading it back shows that its chunk is still usable and not merely still counted.
    ASSERT_EQ(versions.size(), 2u);
    const auto oldest = mounted_.with_state([&](FsState& fs) {
        return mounted_.run(fs_version_content(fs, "/a", state::to_hex(versions[1].node.bytes)));
    });
    EXPECT_EQ(oldest, testing::bytes_of("primo contenuto"));
}

TEST_F(DeferredFinalizeTest, WaitsWhileAViewOfAPastStateIsOpen) {
    write("primo contenuto");
    // Saved before the second write, so that the reload below sees the first content as the stored
    // state.
    ASSERT_TRUE(mounted_.save());
    write("secondo contenuto");

    {
        // The view is a state of its own, built from a reload, and its scope decides how long it
        // stays open. While it exists, the sweep on the other state has to do nothing and return a
        // default report.
        const FsState view = fs_state_new_read_only(disk_.reload());
        EXPECT_EQ(CachedDisk::stored_text(view.disk, "/a"), "primo contenuto");
        EXPECT_EQ(finalize(), engine::GcReport{});
        EXPECT_EQ(placements(), 2u);
        EXPECT_EQ(removals(), 0u);
        EXPECT_EQ(CachedDisk::stored_text(view.disk, "/a"), "primo contenuto");
    }
    // The view is gone with its scope, and the same sweep now frees the old chunk.
    EXPECT_EQ(finalize().chunks_removed, 1u);
    EXPECT_EQ(removals(), 1u);
}

TEST(FsDeferredFinalize, AReadOnlyStateNeverSweeps) {
    FsState view = fs_state_new_read_only(testing::new_disk());
    // A placement that no file on this new disk refers to. It must survive, because the state is
    // read-only.
    view.disk.placement.emplace(Hash{}, storage::PlacementEntry{});
    EXPECT_EQ(storage::testing::run_task(fs_deferred_finalize(view)).value(), engine::GcReport{});
    EXPECT_EQ(view.disk.placement.size(), 1u);
}

}  // namespace
}  // namespace velmora::fs::deferred_finalize_test
