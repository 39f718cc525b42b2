#include <algorithm>
#include <utility>
#include <velmora/engine/space_backends.hpp>
#include <velmora/engine/space_usage.hpp>
#include <velmora/state/disk_catalog.hpp>

namespace velmora::engine {

namespace {

std::optional<std::uint64_t> free_bytes(const storage::Result<storage::QuotaInfo>& quota) {
    if (!quota) {
        return std::nullopt;
    }
    if (quota->free) {
        return quota->free;
    }
    if (quota->used && quota->total) {
        return *quota->total - std::min(*quota->used, *quota->total);
    }
    return std::nullopt;
}

bool has_row(const std::vector<BackendUsage>& rows, const std::string& id) {
    return std::ranges::any_of(rows, [&](const BackendUsage& row) { return row.id == id; });
}

}  // namespace

Task<std::expected<std::vector<BackendUsage>, state::CoreError>> space_usage(const Space& space) {
    const auto entries = co_await state::load_active_disk_entries(space.records());
    if (!entries) {
        co_return std::unexpected(entries.error());
    }
    std::vector<BackendUsage> rows;
    for (const state::DiskEntry& entry : *entries) {
        const auto backends = disk_backends(space, entry);
        if (!backends) continue;
        for (const auto& backend : *backends) {
            std::string id = backend->id();
            if (has_row(rows, id)) continue;
            const auto quota = co_await backend->quota();
            rows.push_back(BackendUsage{.id = std::move(id), .free = free_bytes(quota)});
        }
    }
    co_return rows;
}

}  // namespace velmora::engine
