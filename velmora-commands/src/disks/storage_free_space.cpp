/*
 * Finds the least free space among a disk's back ends, or no value when it cannot be told for each
 * of them.
 */
#include <algorithm>
#include <velmora/commands/disks/storage_free_space.hpp>

namespace velmora::commands {
namespace {

std::optional<std::uint64_t> quota_free_space(const storage::QuotaInfo& quota) {
    if (quota.free) return quota.free;
    // Taking the smaller of the two keeps the unsigned subtraction from wrapping: with 120 used of
    // 100, the result is 100 - 100 = 0.
    if (quota.used && quota.total) return *quota.total - std::min(*quota.used, *quota.total);
    return std::nullopt;
}

}  // namespace

Task<std::optional<std::uint64_t>> smallest_free_space(const state::BackendList& backends) {
    std::optional<std::uint64_t> smallest;
    for (const auto& backend : backends) {
        const auto quota = co_await backend->quota();
        // One back end without an answer makes the whole result unknown, since it might be the
        // fullest.
        if (!quota) co_return std::nullopt;
        const auto free = quota_free_space(*quota);
        if (!free) co_return std::nullopt;
        // The first back end sets the value, later ones can only lower it: 50, 30, 40 gives 50,
        // 30, 30. An empty list leaves it without a value.
        smallest = std::min(smallest.value_or(*free), *free);
    }
    co_return smallest;
}

}  // namespace velmora::commands
