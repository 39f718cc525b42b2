#pragma once
// DiskEntry: one disk of a space's catalog, in the current form (catalog format 3), and
// DiskEntryV2, the nine-field form of formats 1 and 2, which cannot record a pending move.
// Declaration order is stored order. The optional fields give the entry's state:
// `deleted_at` present = in the disk trash; `reclaiming` present = being purged;
// `spostamento` present = a move under way.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>
#include <velmora/state/disk_mode.hpp>
#include <velmora/state/spostamento.hpp>
#include <velmora/storage/backend_config.hpp>
#include <velmora/types/identifiers.hpp>

namespace velmora::state {

struct DiskEntry {
    DiskId id;
    std::string name;  // unique among the space's entries that are not being purged
    // In the order the disk was given them; empty stands for the space's default back end.
    std::vector<storage::BackendConfig> backends;
    std::pair<std::uint8_t, std::uint8_t> ec{};  // data, parity
    // The disk's own automatic-snapshot interval; absent: the global setting applies.
    std::optional<std::uint64_t> snapshot_interval_secs;
    DiskMode mode = DiskMode::Cached;
    std::optional<std::uint64_t> deleted_at;  // Unix seconds
    std::optional<std::string> description;
    std::optional<std::uint64_t> reclaiming;  // Unix seconds at which the purge started
    std::optional<Spostamento> spostamento;

    static constexpr auto fields() {
        return std::tuple{&DiskEntry::id,
                          &DiskEntry::name,
                          &DiskEntry::backends,
                          &DiskEntry::ec,
                          &DiskEntry::snapshot_interval_secs,
                          &DiskEntry::mode,
                          &DiskEntry::deleted_at,
                          &DiskEntry::description,
                          &DiskEntry::reclaiming,
                          &DiskEntry::spostamento};
    }
    bool operator==(const DiskEntry&) const = default;
};

// Frozen: the entry of catalog formats 1 and 2, the first nine fields of DiskEntry.
struct DiskEntryV2 {
    DiskId id;
    std::string name;
    std::vector<storage::BackendConfig> backends;
    std::pair<std::uint8_t, std::uint8_t> ec{};
    std::optional<std::uint64_t> snapshot_interval_secs;
    DiskMode mode = DiskMode::Cached;
    std::optional<std::uint64_t> deleted_at;
    std::optional<std::string> description;
    std::optional<std::uint64_t> reclaiming;

    static constexpr auto fields() {
        return std::tuple{&DiskEntryV2::id,
                          &DiskEntryV2::name,
                          &DiskEntryV2::backends,
                          &DiskEntryV2::ec,
                          &DiskEntryV2::snapshot_interval_secs,
                          &DiskEntryV2::mode,
                          &DiskEntryV2::deleted_at,
                          &DiskEntryV2::description,
                          &DiskEntryV2::reclaiming};
    }
    bool operator==(const DiskEntryV2&) const = default;
};

// Whether the disk lies at least partly on storage accounts of the user's own: some back
// end is neither the space's local store nor the account service's store. False for none.
[[nodiscard]] bool disk_entry_is_byo(const DiskEntry& entry);

}  // namespace velmora::state
