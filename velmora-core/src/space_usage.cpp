#include <algorithm>
#include <utility>
#include <velmora/core/disk_catalog.hpp>
#include <velmora/core/space_usage.hpp>

namespace velmora::core {

namespace {

using BackendList = std::vector<std::shared_ptr<storage::StorageBackend>>;

// None when the entry lists back ends that cannot all be opened.
std::optional<BackendList> entry_backends(const DiskEntry& entry, const SpaceBackends& space) {
    if (entry.backends.empty()) {
        return BackendList{space.default_backend};
    }
    if (!space.opener) {
        return std::nullopt;
    }
    BackendList opened;
    opened.reserve(entry.backends.size());
    for (const storage::BackendConfig& config : entry.backends) {
        auto backend = space.opener(config);
        if (!backend) {
            return std::nullopt;
        }
        opened.push_back(std::move(*backend));
    }
    return opened;
}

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

Task<std::expected<std::vector<BackendUsage>, CoreError>> space_usage(SpaceRecords space,
                                                                      SpaceBackends backends) {
    const auto entries = co_await load_active_disk_entries(std::move(space));
    if (!entries) {
        co_return std::unexpected(entries.error());
    }
    std::vector<BackendUsage> rows;
    for (const DiskEntry& entry : *entries) {
        const auto disk_backends = entry_backends(entry, backends);
        if (!disk_backends) continue;
        for (const auto& backend : *disk_backends) {
            std::string id = backend->id();
            if (has_row(rows, id)) continue;
            const auto quota = co_await backend->quota();
            rows.push_back(BackendUsage{.id = std::move(id), .free = free_bytes(quota)});
        }
    }
    co_return rows;
}

}  // namespace velmora::core
