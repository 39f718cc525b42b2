/*
 * Checks the removal of all objects under one disk's prefix across several back ends, both plain
 * and secure. The tests fill the back ends, run the removal to its end and compare its outcome,
 * its progress reports and the calls that CountingBackend saw. The plain removal lists first to
 * learn the total, empties folder back ends by prefix and deletes the rest one by one. The secure
 * one leaves the work to each back end in a single call. In both, a failing back end must not keep
 * the others from being emptied.
 */
#include <gtest/gtest.h>

#include <velmora/app/disk_objects_removal.hpp>
#include <velmora/storage/counting_backend.hpp>
#include <velmora/storage/faulty_backend.hpp>

#include "reclaim_fixture.hpp"

namespace velmora::app::disk_objects_removal_test {
namespace {

using storage::BackendOperation;
using testing::drive_value;
using testing::object_count;
using testing::put_fragments;
using Progress = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

const DiskId kDisk{{7}};
// The closing slash keeps the prefix from matching a longer id that begins with the same text.
const std::string kPrefix = "disks/" + state::disk_id_text(kDisk) + "/";

// What one removal gave back, with its reports as pairs of done and total in the order they came.
struct Recorded {
    storage::Result<void> outcome;
    Progress progress;
};

Recorded remove_all(const state::BackendList& backends) {
    Recorded recorded;
    recorded.outcome = drive_value(
        remove_disk_objects(backends, kPrefix, [&](std::uint64_t done, std::uint64_t total) {
            recorded.progress.push_back({done, total});
        }));
    return recorded;
}

TEST(RemoveDiskObjectsTest, EmptiesFoldersFirstThenDeletesTheRestReportingEveryEight) {
    const auto folder = std::make_shared<testing::FolderBackend>("folder");
    const auto plain = std::make_shared<storage::CountingBackend>(
        std::make_shared<storage::MemoryBackend>("plain"));
    put_fragments(*folder, kDisk, 30);
    put_fragments(*plain, kDisk, 20);

    const Recorded recorded = remove_all({folder, plain});

    EXPECT_TRUE(recorded.outcome);
    // The total is 30 + 20. The folder's 30 go in one step; after that a report comes whenever the
    // overall count reaches a multiple of eight, so the first is at 32, two deletions later, and
    // the last is at the total.
    EXPECT_EQ(recorded.progress,
              (Progress{{0, 50}, {30, 50}, {32, 50}, {40, 50}, {48, 50}, {50, 50}}));
    EXPECT_EQ(object_count(*folder, kDisk), 0U);
    EXPECT_EQ(object_count(*plain, kDisk), 0U);
    // All 20 went through single deletions, none through a prefix removal.
    EXPECT_EQ(plain->calls(BackendOperation::Remove), 20U);
}

TEST(RemoveDiskObjectsTest, NothingOrOnlyFoldersNeedsNoSingleDeletion) {
    struct Case {
        unsigned folder_objects;
        Progress progress;
    };
    // With nothing to remove there is still one report, {0, 0}. Twelve objects in a folder go in
    // one step, with no report in between.
    for (const Case& c : {Case{0, {{0, 0}}}, Case{12, {{0, 12}, {12, 12}}}}) {
        const auto folder = std::make_shared<storage::CountingBackend>(
            std::make_shared<testing::FolderBackend>("folder"));
        const auto plain = std::make_shared<storage::CountingBackend>(
            std::make_shared<storage::MemoryBackend>("plain"));
        put_fragments(*folder, kDisk, c.folder_objects);

        const Recorded recorded = remove_all({folder, plain});

        EXPECT_TRUE(recorded.outcome);
        EXPECT_EQ(recorded.progress, c.progress) << c.folder_objects;
        EXPECT_EQ(folder->calls(BackendOperation::RemovePrefix), 1U);
        // When no back end lists anything, each is still asked once to remove the prefix. Once the
        // folder has listed objects, the empty plain back end is left alone.
        EXPECT_EQ(plain->calls(BackendOperation::RemovePrefix), c.folder_objects == 0 ? 1U : 0U);
        EXPECT_EQ(plain->calls(BackendOperation::Remove), 0U);
        EXPECT_EQ(object_count(*folder, kDisk), 0U);
    }
}

TEST(RemoveDiskObjectsTest, AFailedListingStillEmptiesTheOthersAndIsTheAnswer) {
    const auto unreachable = std::make_shared<storage::FaultyBackend>(
        std::make_shared<storage::MemoryBackend>("unreachable"));
    unreachable->add_fault(BackendOperation::List,
                           storage::Fault::fail(storage::StorageError::offline()));
    const auto plain = std::make_shared<storage::MemoryBackend>("plain");
    put_fragments(*plain, kDisk, 3);

    const Recorded recorded = remove_all({unreachable, plain});

    // The failure is the answer even though the other back end was emptied, and the total counts
    // just the three objects that could be listed.
    ASSERT_FALSE(recorded.outcome);
    EXPECT_EQ(recorded.outcome.error(), storage::StorageError::offline());
    EXPECT_EQ(object_count(*plain, kDisk), 0U);
    EXPECT_EQ(recorded.progress.back(), (std::pair<std::uint64_t, std::uint64_t>{3, 3}));
}

TEST(RemoveDiskObjectsSecurelyTest, AsksEveryBackEndOnceAndKeepsTheFailure) {
    const auto failing = std::make_shared<storage::FaultyBackend>(
        std::make_shared<storage::MemoryBackend>("failing"));
    failing->add_fault(BackendOperation::RemovePrefixSecure,
                       storage::Fault::fail(storage::StorageError::backend("negato")));
    // The counter wraps the failing back end, so a call is counted even when it fails.
    const auto counted_failing = std::make_shared<storage::CountingBackend>(failing);
    const auto plain = std::make_shared<storage::CountingBackend>(
        std::make_shared<storage::MemoryBackend>("plain"));
    // These sit behind the failing back end in the list, so they go only if the removal carries on
    // after the error.
    put_fragments(*plain, kDisk, 4);

    const auto outcome =
        drive_value(remove_disk_objects_securely({counted_failing, plain}, kPrefix));

    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), storage::StorageError::backend("negato"));
    for (const auto& backend : {counted_failing, plain}) {
        EXPECT_EQ(backend->calls(BackendOperation::RemovePrefixSecure), 1U);
        // The secure removal must not list the objects itself.
        EXPECT_EQ(backend->calls(BackendOperation::List), 0U);
    }
    EXPECT_EQ(object_count(*plain, kDisk), 0U);
}

}  // namespace
}  // namespace velmora::app::disk_objects_removal_test
