/*
 * Checks a single pass that uploads pending chunks: how many uploads run side by side, how
 * finished placements are handed over in groups, and how the pass ends on a stop or an error.
 * Faults on the inner back end delay, fail or hang the puts, while a counting back end around it
 * also counts the attempts that fail. The callback collects group sizes and chunk ids, which the
 * tests hold against the returned outcome. The last test drives the uploads through a mounted disk
 * that goes offline and comes back.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <velmora/fs/drain_upload_pass.hpp>
#include <velmora/storage/counting_backend.hpp>
#include <velmora/storage/faulty_backend.hpp>
#include <velmora/storage/memory_backend.hpp>
#include <velmora/storage/testing/run_task.hpp>

#include "cached_disk.hpp"
#include "mount_operations.hpp"

namespace velmora::fs::drain_upload_pass_test {
namespace {

using storage::BackendOperation;
using storage::Fault;
using storage::StorageError;

// One back end, one fragment per chunk, so every upload is one put the faults can aim at.
class DrainUploadPassTest : public ::testing::Test {
  protected:
    DrainUploadPassTest() {
        context_.target = {.backends = {counting_}, .data = 1, .parity = 0};
        context_.disk_id = std::string(32, '1');
    }

    // Item i gets an id filled with i + 1 and 100 bytes of value i, so item 0 has the id 01 01 and
    // so on. The cast keeps the low byte only, so ids would repeat after 256 items; the tests use
    // 40 at the most.
    static std::vector<engine::PendingUpload> items(std::size_t count) {
        std::vector<engine::PendingUpload> list;
        for (std::size_t i = 0; i < count; ++i) {
            Hash id;
            id.bytes.fill(static_cast<std::uint8_t>(i + 1));
            list.push_back({id, std::vector<std::uint8_t>(100, static_cast<std::uint8_t>(i))});
        }
        return list;
    }

    // The groups and ids add up over all passes of one test, since neither collection is cleared
    // in between.
    DrainOutcome pass(std::vector<engine::PendingUpload> list, std::size_t batch_size = 8) {
        return storage::testing::run_task(drain_upload_pass(
            std::move(list), context_, stop_,
            [this](std::vector<state::PlacedChunk> placed) {
                groups_.push_back(placed.size());
                for (const auto& [id, entry] : placed) placed_.insert(id);
                // Raises the stop from inside the callback, that is, while the pass is still under
                // way.
                if (stop_after_first_group_) stop_ = true;
            },
            batch_size));
    }

    [[nodiscard]] std::uint64_t puts() const {
        return counting_->calls(BackendOperation::PutReturningId);
    }

    // The three back ends are nested from the inside out, each initializer using the member above
    // it, so their order must not change.
    std::shared_ptr<storage::MemoryBackend> memory_ =
        std::make_shared<storage::MemoryBackend>("mem:a");
    std::shared_ptr<storage::FaultyBackend> faulty_ =
        std::make_shared<storage::FaultyBackend>(memory_);
    std::shared_ptr<storage::CountingBackend> counting_ =
        std::make_shared<storage::CountingBackend>(faulty_);
    engine::UploadContext context_;
    std::atomic<bool> stop_{false};
    bool stop_after_first_group_ = false;
    std::vector<std::size_t> groups_;
    std::set<Hash> placed_;
};

TEST_F(DrainUploadPassTest, NothingToTakeStartsNothing) {
    EXPECT_EQ(pass({}), DrainOutcome{});
    // Now there are items to take, but the stop is set before the pass begins, so not one put may
    // be tried.
    stop_ = true;
    EXPECT_EQ(pass(items(5)), DrainOutcome{});
    EXPECT_EQ(puts(), 0u);
    EXPECT_TRUE(groups_.empty());
}

TEST_F(DrainUploadPassTest, HandsPlacementsOverInGroupsOfTheBatchSize) {
    const DrainOutcome outcome = pass(items(20));
    // Twenty placements make two full groups of eight, and the last four are handed over when the
    // pass ends.
    EXPECT_EQ(groups_, (std::vector<std::size_t>{8, 8, 4}));
    EXPECT_EQ(placed_.size(), 20u);
    EXPECT_EQ(outcome.failed, 0u);
    EXPECT_FALSE(outcome.last_error);
    EXPECT_GE(outcome.peak_in_flight, 1u);
}

TEST_F(DrainUploadPassTest, KeepsAtMostSixteenUploadsRunning) {
    // The delay makes the uploads overlap. Without it, early ones could finish before later ones
    // start, and the peak might stay below 16.
    faulty_->add_fault(BackendOperation::PutReturningId,
                       Fault::delay(std::chrono::milliseconds(20)));
    EXPECT_EQ(pass(items(40)).peak_in_flight, 16u);
    EXPECT_EQ(placed_.size(), 40u);

    // The peak belongs to one pass: after the 16 above, a list of three can reach no more than
    // three.
    EXPECT_EQ(pass(items(3)).peak_in_flight, 3u);
}

// Being offline raises a flag but counts as no failure and leaves no text. It does not cut the
// pass short either: all five puts are tried.
TEST_F(DrainUploadPassTest, OfflineUploadsAreFlaggedNotCounted) {
    faulty_->add_fault(BackendOperation::PutReturningId, Fault::fail(StorageError::offline()));
    const DrainOutcome outcome = pass(items(5));
    EXPECT_TRUE(outcome.saw_offline);
    EXPECT_EQ(outcome.failed, 0u);
    EXPECT_FALSE(outcome.last_error);
    EXPECT_EQ(puts(), 5u);
    EXPECT_TRUE(groups_.empty());
}

TEST_F(DrainUploadPassTest, CountsOtherFailuresAndKeepsTheLastText) {
    const std::vector<StorageError> errors = {
        StorageError::backend("uno"), StorageError::backend("due"), StorageError::invalid_input()};
    for (std::uint64_t i = 0; i < errors.size(); ++i) {
        // The faults start one put apart and strike once each, so three of the five uploads fail
        // and two are placed.
        faulty_->add_fault(BackendOperation::PutReturningId,
                           Fault::fail(errors[i]).after(i).times(1));
    }
    const DrainOutcome outcome = pass(items(5));
    EXPECT_EQ(outcome.failed, 3u);
    ASSERT_TRUE(outcome.last_error);
    // The uploads run side by side, so which failure comes last is not fixed. Any of the three
    // texts is accepted.
    std::set<std::string> texts;
    for (const StorageError& error : errors) texts.insert(error.message());
    EXPECT_TRUE(texts.contains(*outcome.last_error)) << *outcome.last_error;
    EXPECT_EQ(placed_.size(), 2u);
    EXPECT_FALSE(outcome.saw_offline || outcome.saw_auth_revoked || outcome.saw_session_expired);
}

// The flag is a pointer to a member of the outcome, which lets one test body check a different
// field for each error.
struct EndingCase {
    const char* name;
    StorageError error;
    bool DrainOutcome::*flag;
};

class DrainUploadPassEnding : public DrainUploadPassTest,
                              public ::testing::WithParamInterface<EndingCase> {};

// Five uploads succeed, the sixth meets the error, the rest would never answer.
TEST_P(DrainUploadPassEnding, EndsAtOnceAndStillHandsOverWhatWasPlaced) {
    faulty_->add_fault(BackendOperation::PutReturningId,
                       Fault::fail(GetParam().error).after(5).times(1));
    // Every put after the sixth hangs, so the pass can only return if it cancels them. Of ten
    // items that leaves 10 - 6 = 4 cancellations.
    faulty_->add_fault(BackendOperation::PutReturningId, Fault::hang().after(6));
    const DrainOutcome outcome = pass(items(10));
    EXPECT_TRUE(outcome.*GetParam().flag);
    // Five placements are fewer than the batch size of eight. They are handed over only because
    // the ending pass also gives out an unfinished group.
    EXPECT_EQ(groups_, std::vector<std::size_t>{5});
    EXPECT_EQ(outcome.failed, 0u);
    EXPECT_EQ(faulty_->cancellations(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Errors, DrainUploadPassEnding,
                         ::testing::Values(EndingCase{"auth_revoked", StorageError::auth_revoked(),
                                                      &DrainOutcome::saw_auth_revoked},
                                           EndingCase{"session_expired",
                                                      StorageError::session_expired(),
                                                      &DrainOutcome::saw_session_expired}),
                         [](const auto& info) { return std::string(info.param.name); });

// The stop comes with the first group, while other uploads may still be running. Those finish and
// are handed over too, so every put that was tried ends up placed.
TEST_F(DrainUploadPassTest, AStopTakesNoFurtherItemButReportsTheRunningOnes) {
    stop_after_first_group_ = true;
    pass(items(40));
    // How many uploads were running at the stop depends on timing, so only an upper bound is
    // checked.
    EXPECT_LT(puts(), 40u);
    EXPECT_EQ(placed_.size(), puts());
}

TEST(DrainThroughTheMount, AfterAnOfflineSpellUploadsEveryChunkOnce) {
    testing::CachedDisk disk;
    testing::MountedDisk mounted(fs_state_new(disk.create()));
    // Each file holds its own name as its text, which makes three different chunks and lets the
    // reload check each file against its path.
    for (const char* name : {"/a", "/b", "/c"}) testing::write_closed_file(mounted, name, name);
    const auto pending = [&] {
        return mounted.with_state([](FsState& fs) { return pending_upload_count(fs); });
    };
    const auto puts = [&] { return disk.counting->calls(BackendOperation::PutReturningId); };
    ASSERT_EQ(pending(), 3u);

    disk.faulty->add_fault(BackendOperation::PutReturningId, Fault::fail(StorageError::offline()));
    // All three uploads fail as offline. The step reports no progress, marks the disk offline and
    // keeps every chunk pending.
    EXPECT_FALSE(testing::drain_step(mounted));
    EXPECT_TRUE(mounted.with_state([](FsState& fs) { return fs.disk.offline; }));
    EXPECT_EQ(pending(), 3u);
    EXPECT_FALSE(testing::drain_step(mounted));  // offline: nothing is tried
    // The three puts all come from the first step; the second added none.
    EXPECT_EQ(puts(), 3u);

    disk.faulty->clear_faults();
    // Clearing the faults is not enough: while the disk is marked offline, a step tries nothing.
    mounted.with_state([](FsState& fs) { fs.disk.offline = false; });
    EXPECT_TRUE(testing::drain_step(mounted));
    EXPECT_EQ(pending(), 0u);
    EXPECT_FALSE(testing::drain_step(mounted));
    // Three refused puts and three successful ones make six. A chunk uploaded twice would show up
    // here.
    EXPECT_EQ(puts(), 6u);
    EXPECT_EQ(disk.stored_objects(), 3u);

    // The placements have to be saved before a reload can find the uploaded chunks.
    ASSERT_TRUE(mounted.save());
    const state::OpenDisk loaded = disk.reload();
    for (const char* name : {"/a", "/b", "/c"}) {
        EXPECT_EQ(testing::CachedDisk::stored_text(loaded, name), name);
    }
}

}  // namespace
}  // namespace velmora::fs::drain_upload_pass_test
