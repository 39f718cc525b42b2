/*
 * Covers the last phase of moving a disk between storages: checking which objects are missing,
 * then emptying the source. The usual path is to create a disk in a MoveSpace, record or run a
 * move, call finish_disk_move, and then look at object counts, the catalog entry and the progress
 * log. The rule behind the tests is that nothing is deleted at the source until the destination
 * holds the objects and the record store's state can find them there. A refused or failed finish
 * keeps the move in the catalog, so it can be called again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <velmora/engine/disk_opening.hpp>
#include <velmora/engine/publication.hpp>
#include <velmora/state/operation_control.hpp>
#include <velmora/storage/testing/temp_folder.hpp>
#include <velmora/transfer/disk_move.hpp>
#include <velmora/transfer/move_completion.hpp>
#include <velmora/transfer/move_refusals.hpp>

#include "move_fixtures.hpp"

namespace velmora::transfer::move_completion_test {
namespace {

using storage::BackendOperation;
using storage::BlobStoreOperation;
using testing::bucket;
using testing::MoveSpace;
using testing::ProgressLog;
using testing::run_task;
using Reports = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// One data fragment and no parity, so a single bucket is enough to hold the disk.
MoveDestination to(std::string name) {
    return {.backends = {bucket(std::move(name))}, .data = 1, .parity = 0};
}

// Throws instead of using an ASSERT macro, which would only leave this helper and let the test go
// on with a half-moved disk. A move that ends with missing objects counts as failed too.
void moved(MoveSpace& space, std::string destination) {
    state::OperationControl control;
    const auto outcome = run_task(move_disk(
        space.space(), "Disco", to(std::move(destination)), 1, [](auto, auto) {}, control));
    if (!outcome || outcome->missing != 0) throw std::runtime_error("move not complete");
}

std::expected<std::uint64_t, state::CoreError> finish(MoveSpace& space, ProgressLog& log) {
    return run_task(finish_disk_move(space.space(), "Disco", log.callback()));
}

std::shared_ptr<storage::StorageBackend> handle(const MoveSpace& space, const std::string& name) {
    return space.storages.at(name).counting;
}

TEST(MoveChecks, AnEmptyPlacementListsNothing) {
    MoveSpace space;
    space.create("Disco", {"a"}, 0);

    const auto source = run_task(check_move_source(space.space(), "Disco"));
    const auto destination = run_task(check_move_destination(space.space(), "Disco"));

    ASSERT_TRUE(source);
    ASSERT_TRUE(destination);
    EXPECT_TRUE(source->empty());
    EXPECT_TRUE(destination->empty());
    // With no objects to look for, the answer must come without listing the storage.
    EXPECT_EQ(space.calls("a", BackendOperation::List), 0u);
}

TEST(MoveChecks, AKeyOnAnyListedStorageCounts) {
    MoveSpace space;
    space.create("Disco", {"a"}, 3);
    const auto disk = run_task(engine::open_existing_disk(space.space(), "Disco"));
    ASSERT_TRUE(disk);

    // The result holds the keys found on none of the given storages. The objects are only on "a",
    // so {c, a} gives an empty list even though "c" comes first and lacks them, while {c} alone
    // gives all 3.
    const auto on_a_or_c =
        run_task(list_move_objects(*disk, {handle(space, "c"), handle(space, "a")}));
    const auto on_c = run_task(list_move_objects(*disk, {handle(space, "c")}));

    ASSERT_TRUE(on_a_or_c);
    EXPECT_TRUE(on_a_or_c->empty());
    ASSERT_TRUE(on_c);
    EXPECT_EQ(on_c->size(), 3u);
    EXPECT_TRUE(std::ranges::is_sorted(*on_c));
}

TEST(MoveChecks, ASourceCheckDuringAMoveCountsTheDestinationsKeys) {
    MoveSpace space;
    const DiskId id = space.create("Disco", {"a"}, 3);
    ASSERT_TRUE(run_task(record_move(space.space(), "Disco", to("c"), 1)));
    const auto before_copy = run_task(check_move_destination(space.space(), "Disco"));
    ASSERT_TRUE(before_copy);
    EXPECT_EQ(before_copy->size(), 3u);
    moved(space, "c");
    // Empties the source beneath the counting and fault layers, once the copy is done. The source
    // check can then succeed only by finding the keys at the destination.
    ASSERT_TRUE(run_task(
        space.storages.at("a").memory->remove_prefix("disks/" + state::disk_id_text(id) + "/")));

    const auto source = run_task(check_move_source(space.space(), "Disco"));

    ASSERT_TRUE(source);
    EXPECT_TRUE(source->empty());
}

TEST(FinishDiskMove, RefusesWhileTheDestinationLacksObjects) {
    MoveSpace space;
    const DiskId id = space.create("Disco", {"a"}, 3);
    // Only records the move; no object is copied, so "c" is still empty when finish is called.
    ASSERT_TRUE(run_task(record_move(space.space(), "Disco", to("c"), 1)));
    ProgressLog log;

    const auto refused = finish(space, log);

    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "(de)serializzazione dello stato: lo spostamento non è ancora concluso: la sorgente "
              "non si libera");
    EXPECT_EQ(space.objects("a", id), 3u);
    EXPECT_TRUE(space.catalog().at(0).spostamento);
    // The refusal must come before the first progress report, not only before the first deletion.
    EXPECT_TRUE(log.reports.empty());
}

TEST(FinishDiskMove, ReportsEveryEightDeletions) {
    MoveSpace space;
    const DiskId id = space.create("Disco", {"a"}, 20);
    moved(space, "c");
    ProgressLog log;

    const auto released = finish(space, log);

    ASSERT_TRUE(released);
    // The result counts storages freed, not objects: 20 objects are deleted, but from one storage.
    EXPECT_EQ(*released, 1u);
    // The count stands at 0 for two reports, then moves at 8 and 16, and the last report comes at
    // 20 although only 4 deletions follow the one before.
    EXPECT_EQ(log.reports, (Reports{{0, 20}, {0, 20}, {8, 20}, {16, 20}, {20, 20}}));
    EXPECT_EQ(space.objects("a", id), 0u);
}

TEST(FinishDiskMove, EmptiesAFolderKindStorageWithOneRemovePrefix) {
    MoveSpace space;
    const DiskId id = space.create("Disco", {"c"}, 3);
    moved(space, "a");
    ProgressLog log;

    ASSERT_TRUE(finish(space, log));

    // Here "c" is the source. One call removes the disk's whole prefix, so progress jumps from 0
    // to 3 with no steps between.
    EXPECT_EQ(space.calls("c", BackendOperation::RemovePrefix), 1u);
    EXPECT_EQ(space.calls("c", BackendOperation::Remove), 0u);
    EXPECT_EQ(log.reports, (Reports{{0, 3}, {3, 3}}));
    EXPECT_EQ(space.objects("c", id), 0u);
    EXPECT_TRUE(space.reads_back("Disco", 3));
}

TEST(FinishDiskMove, AFailedDeletionKeepsTheMoveAndASecondCallFinishesIt) {
    MoveSpace space;
    const DiskId id = space.create("Disco", {"b"}, 3);
    moved(space, "c");
    // One deletion fails, and so does the prefix removal after it, so its object stays.
    for (const BackendOperation operation :
         {BackendOperation::Remove, BackendOperation::RemovePrefix}) {
        // Each fault fires once, so the second finish below meets a working storage.
        space.storages.at("b").faulty->add_fault(
            operation, storage::Fault::fail(storage::StorageError::backend("guasto")).times(1));
    }
    ProgressLog log;

    const auto failed = finish(space, log);

    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message().starts_with("storage: ")) << failed.error().message();
    EXPECT_TRUE(space.catalog().at(0).spostamento);
    // The other two deletions went through, so a failure leaves the source partly emptied. The
    // disk still reads back because the copies on "c" are complete.
    EXPECT_EQ(space.objects("b", id), 1u);
    EXPECT_TRUE(space.reads_back("Disco", 3));

    const auto released = finish(space, log);

    ASSERT_TRUE(released) << released.error().message();
    EXPECT_EQ(*released, 1u);
    EXPECT_EQ(space.objects("b", id), 0u);
    const state::DiskEntry entry = space.catalog().at(0);
    EXPECT_FALSE(entry.spostamento);
    EXPECT_EQ(entry.backends, std::vector{bucket("c")});
    EXPECT_TRUE(space.reads_back("Disco", 3));
    // Calling finish with no move recorded is a success that returns 0, and it must not touch the
    // 3 objects in what is now the disk's only storage.
    EXPECT_EQ(finish(space, log), 0u) << "no move left: nothing is freed";
    EXPECT_EQ(space.objects("c", id), 3u);
}

TEST(FinishDiskMove, FreesNothingWhileTheCopiedPlacementsAreOnlyInTheLocalState) {
    // Declared before space, so the folder outlives the MoveSpace that is built on its path.
    const storage::testing::TempFolder folder;
    MoveSpace space(folder.path());
    const DiskId id = space.create("Disco", {"a"}, 2);
    ASSERT_TRUE(run_task(record_move(space.space(), "Disco", to("c"), 1)));
    // The record store takes no state while the batch is copied: the batch's commit goes to the
    // disk's local state instead.
    for (const BlobStoreOperation operation :
         {BlobStoreOperation::Put, BlobStoreOperation::PutCheckpoint})
        space.store->fail(operation, storage::StorageError::backend("guasto"));
    state::OperationControl control;
    const auto copied = run_task(copy_to_destination(
        space.space(), "Disco", [](auto, auto) {}, control));
    ASSERT_TRUE(copied) << copied.error().message();
    ASSERT_EQ(copied->copied, 2u);
    // The store works again before finish is called, so the refusal below comes from the old
    // placements it holds and not from a failing store.
    for (const BlobStoreOperation operation :
         {BlobStoreOperation::Put, BlobStoreOperation::PutCheckpoint})
        space.store->heal(operation);
    ProgressLog log;

    const auto refused = finish(space, log);

    // Checked before the assertion that ends the test, so if finish did free the source, the lost
    // fragments are reported as well.
    EXPECT_TRUE(space.reads_back_elsewhere("Disco", 2))
        << "the record store's state must still find every fragment";
    ASSERT_FALSE(refused);
    // The copy itself is complete, yet the record store's state still points at "a". Emptying "a"
    // now would leave whoever reads that state without the fragments.
    EXPECT_EQ(move_failure_text(refused.error()), kMoveNotConcluded);
    EXPECT_EQ(space.objects("a", id), 2u);
    EXPECT_TRUE(space.catalog().at(0).spostamento);
    EXPECT_TRUE(log.reports.empty());

    // The sync brings the local state to the record store.
    auto disk = run_task(engine::open_existing_disk(space.space(), "Disco"));
    ASSERT_TRUE(disk);
    // Publishing is what unblocks the move: the same finish call that was refused above now frees
    // the source, with no further copying.
    ASSERT_TRUE(run_task(engine::publish_changes(*disk, "sync", "sync", 2)));

    const auto released = finish(space, log);

    ASSERT_TRUE(released) << released.error().message();
    EXPECT_EQ(*released, 1u);
    EXPECT_EQ(space.objects("a", id), 0u);
    EXPECT_TRUE(space.reads_back_elsewhere("Disco", 2));
    EXPECT_TRUE(space.reads_back("Disco", 2));
}

}  // namespace
}  // namespace velmora::transfer::move_completion_test
