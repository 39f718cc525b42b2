/*
 * Checks how the free space of a disk is derived from the quotas of its storages. Each test builds
 * a list of in-memory back ends, which either answer a given quota or fail the request, and runs
 * smallest_free_space on it. The result is the lowest figure among the storages, or none as soon
 * as one of them gives no usable figure. The storages are asked in list order, and the asking
 * stops at the first that cannot tell.
 */
#include <gtest/gtest.h>

#include <velmora/commands/disks/storage_free_space.hpp>
#include <velmora/storage/counting_backend.hpp>
#include <velmora/storage/faulty_backend.hpp>
#include <velmora/storage/memory_backend.hpp>
#include <velmora/storage/testing/run_task.hpp>

namespace velmora::commands::storage_free_space_test {
namespace {

using storage::QuotaInfo;
using storage::testing::run_task;

constexpr std::uint64_t kGiB = 1ULL << 30;
using Figure = std::optional<std::uint64_t>;

// The parameters follow the field order of QuotaInfo: used, total, free.
QuotaInfo quota_of(Figure used, Figure total, Figure free) {
    return QuotaInfo{used, total, free};
}

QuotaInfo free_of(std::uint64_t free) {
    return quota_of(std::nullopt, std::nullopt, free);
}

// A back end that answers the quota, or fails when there is none.
std::shared_ptr<storage::StorageBackend> answering(std::optional<QuotaInfo> quota) {
    auto memory = std::make_shared<storage::MemoryBackend>("memoria");
    if (quota) {
        memory->set_quota(*quota);
        return memory;
    }
    // The fault is set on the quota call alone, so the back end fails as an offline storage would.
    auto faulty = std::make_shared<storage::FaultyBackend>(memory);
    faulty->add_fault(storage::BackendOperation::Quota,
                      storage::Fault::fail(storage::StorageError::offline()));
    return faulty;
}

TEST(StorageFreeSpaceTest, TheSmallestFreeFigureOrNoneWhenAnyStorageCannotTell) {
    struct Case {
        const char* what;
        std::vector<std::optional<QuotaInfo>> quotas;
        std::optional<std::uint64_t> free;
    };
    // With 40 used of 100 the storage has 60 left, which is below the other's 80, so 60 is the
    // answer. With 120 used of 100 the answer is 0, not an unsigned difference that has wrapped
    // round.
    const Case cases[] = {
        {"two free figures", {free_of(10 * kGiB), free_of(3 * kGiB)}, 3 * kGiB},
        {"free wins over total and used", {quota_of(1, 100, 7)}, 7},
        {"total less used", {quota_of(40, 100, std::nullopt), free_of(80)}, 60},
        {"used above total", {quota_of(120, 100, std::nullopt)}, 0},
        {"one offline", {free_of(5), std::nullopt}, std::nullopt},
        {"one with nothing in it", {free_of(5), QuotaInfo{}}, std::nullopt},
        {"all with nothing in them", {QuotaInfo{}, QuotaInfo{}}, std::nullopt},
        {"used without total", {quota_of(5, std::nullopt, std::nullopt)}, std::nullopt},
        {"total without used", {quota_of(std::nullopt, 5, std::nullopt)}, std::nullopt},
        {"no storage", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        state::BackendList backends;
        for (const auto& quota : c.quotas) backends.push_back(answering(quota));
        EXPECT_EQ(run_task(smallest_free_space(backends)), c.free) << c.what;
    }
}

TEST(StorageFreeSpaceTest, TheStoragesAfterOneThatCannotTellAreNotAsked) {
    auto later = std::make_shared<storage::CountingBackend>(answering(free_of(1)));
    // The first storage does give a figure, 9, yet the answer is none because of the second.
    const state::BackendList backends = {answering(free_of(9)), answering(std::nullopt), later};
    EXPECT_EQ(run_task(smallest_free_space(backends)), std::nullopt);
    EXPECT_EQ(later->calls(storage::BackendOperation::Quota), 0u);
}

}  // namespace
}  // namespace velmora::commands::storage_free_space_test
