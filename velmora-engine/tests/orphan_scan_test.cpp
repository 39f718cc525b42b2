/*
 * Checks scan_orphans, which lists the fragment objects on a disk's back ends and answers the keys
 * that no placement names. The tests put objects straight into the memory behind a back end, so
 * the disk's placement knows nothing of them, and compare the scan's answer with the exact list of
 * keys expected. The other cases cover lost fragments, a back end that cannot be listed and an
 * upload under way, where a wrong answer would offer needed data for removal.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <velmora/engine/orphan_scan.hpp>
#include <velmora/state/disk_id_text.hpp>

#include "placed_disk.hpp"

namespace velmora::engine::orphan_scan_test {
namespace {

using storage::BackendOperation;
using storage::Fault;
using storage::StorageError;
using storage::testing::run_task;
using Keys = std::vector<std::string>;

class OrphanScanTest : public ::testing::Test {
  protected:
    std::expected<Keys, state::CoreError> scan() { return run_task(scan_orphans(placed.disk)); }

    // Writes past the placement. A failed ASSERT here only leaves this helper: the test is marked
    // as failed but runs on.
    void store(std::size_t backend, const std::string& key) {
        ASSERT_TRUE(
            run_task(placed.backends[backend].memory->put(key, testing::random_content(1, 4))));
    }

    // The placed fragments' keys.
    [[nodiscard]] Keys referenced() const {
        Keys keys;
        for (const auto& [id, entry] : placed.disk.placement) {
            for (const storage::FragmentLoc& fragment : entry.fragments) {
                keys.push_back(fragment.object_key);
            }
        }
        return keys;
    }

    testing::PlacedDisk placed{{"mem:a", "mem:b"}, 1, 1};
    // Reads placed while it is initialised, so it must stay declared after it.
    const std::string prefix = "disks/" + state::disk_id_text(placed.disk.disk_id) + "/";
};

TEST_F(OrphanScanTest, ReportsUnreferencedFragmentsOnceInByteOrder) {
    placed.put_placed_file("a", 1);
    // Two characters and 30 zeros make a 32-character name. b1 goes to both back ends and must be
    // reported once; a0 is stored last and must still come first.
    const std::string b1 = prefix + "obj/b1" + std::string(30, '0');
    const std::string a0 = prefix + "obj/0a" + std::string(30, '0');
    store(0, b1);
    store(1, b1);
    store(1, a0);
    // The disk's other objects, a near miss of the fragment prefix and another disk's fragment.
    store(0, prefix + "state");
    store(0, prefix + "dk");
    store(1, prefix + "jrnl/00000000000000000000");
    store(0, prefix + "obj");
    store(1, prefix + "objx");
    store(0, "disks/ffffffffffffffffffffffffffffffff/obj/aa");
    // Under the fragment prefix, but not a fragment's key: never offered for removal.
    store(0, prefix + "obj/b1");
    store(1, prefix + "obj/" + std::string(32, 'a') + "/account");

    EXPECT_EQ(scan(), (Keys{a0, b1}));
}

TEST_F(OrphanScanTest, FragmentsMissingFromTheStoragesChangeNothing) {
    EXPECT_EQ(scan(), Keys{});
    placed.put_placed_file("a", 1);
    for (const std::string& key : referenced()) {
        // Each key is removed from both back ends without asking which one holds it, so removing
        // an absent key has to succeed.
        for (const testing::TestBackend& backend : placed.backends) {
            ASSERT_TRUE(run_task(backend.memory->remove(key)));
        }
    }
    EXPECT_EQ(scan(), Keys{});
}

TEST_F(OrphanScanTest, OneFailingListingFailsTheScan) {
    store(0, prefix + "obj/orfano");
    // The scan must answer this back end's error, not a list drawn from back end 0 alone.
    placed.backends[1].faulty->add_fault(BackendOperation::List,
                                         Fault::fail(StorageError::offline()));
    EXPECT_EQ(scan(), std::unexpected(state::CoreError::from_storage(StorageError::offline())));
}

// An upload pass has stored a chunk's fragments and not yet recorded its placement: they are
// no orphans, so the scan refuses until the pass is over.
TEST_F(OrphanScanTest, UploadInFlightIsNeverTakenForOrphans) {
    const storage::ChunkRef chunk = placed.place_chunk(testing::random_content(1));
    // Copied before the take, so the same entry can be put back once the pass is over.
    const storage::PlacementEntry uploading = placed.disk.placement.at(chunk.id);
    placed.disk.placement.take(chunk.id);
    placed.disk.uploads_in_flight.insert(chunk.id);

    EXPECT_EQ(scan(), std::unexpected(state::CoreError(state::CoreError::Kind::CopyInProgress)));
    // The refusal comes before any back end is listed.
    EXPECT_EQ(placed.calls(BackendOperation::List), 0u);

    placed.disk.placement.emplace(chunk.id, uploading);
    placed.disk.uploads_in_flight.clear();
    EXPECT_EQ(scan(), Keys{});
    // One data and one parity fragment, both still stored after the two scans.
    EXPECT_EQ(placed.stored_objects(), 2u);
}

}  // namespace
}  // namespace velmora::engine::orphan_scan_test
