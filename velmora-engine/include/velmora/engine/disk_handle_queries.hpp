#pragma once
// The small queries and edits the file-system layer and the commands make on an open disk: the
// usage figures of the list of disks, folder creation, rename, path lookup and listing for the
// mounted drive, and the chunk cache's statistics. Paths are the file table's (file_table.hpp).
//
// The rename carries version histories across: when it puts a file in place of another one
// that had versions (an editor that saves by writing a new file and renaming it over the old,
// possibly after removing the old one), the file now at the path inherits them
// (adopt_replaced_versions, file_versions.hpp). For that the disk remembers paths whose file
// with versions left them, at most kMaxVacatedPaths of them: a rename that finds more forgets
// them all first.
//
// All run under the open disk's lock. Failures: Fat carrying the file table's error, after
// which nothing has changed (but the forgetting of an overfull set of vacated paths).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <velmora/state/chunk_cache.hpp>
#include <velmora/state/core_error.hpp>
#include <velmora/state/file_table.hpp>
#include <velmora/state/kept_disk_figures.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/state/size_point.hpp>
#include <velmora/types/identifiers.hpp>

namespace velmora::engine {

inline constexpr std::size_t kMaxVacatedPaths = 1024;

// One row of the list of disks. The engine fills the figures; the caller sets the name, the
// description and the chunks still to copy by a pending move.
struct DiskUsageSummary {
    std::string name;
    std::optional<std::string> description;
    std::uint64_t files = 0;          // reachable from the root
    std::uint64_t folders = 0;        // reachable from the root, the root not counted
    std::uint64_t logical_bytes = 0;  // the sizes of those files
    std::uint64_t chunks = 0;         // placement entries
    std::uint64_t stored_bytes = 0;   // stored_bytes (disk_accounting.hpp)
    std::uint8_t data_count = 0;
    std::uint8_t parity_count = 0;
    bool damaged = false;
    std::uint64_t chunks_to_copy = 0;
    bool needs_conversion = false;  // the state's format version is below 2
    std::vector<state::SizePoint> size_history;
    DiskId disk_id;

    bool operator==(const DiskUsageSummary&) const = default;
};

// The row of a disk's figures (state/kept_disk_figures.hpp), kept or read off the open disk.
[[nodiscard]] DiskUsageSummary usage_summary_of(const state::DiskFigures& figures,
                                                const DiskId& disk_id);
[[nodiscard]] DiskUsageSummary disk_usage_summary(const state::OpenDisk& disk);

// One empty folder; its parent must exist.
[[nodiscard]] std::expected<void, state::CoreError> disk_make_dir(state::OpenDisk& disk,
                                                                  std::string_view path);

// fat_rename, then the version histories carried across as described above.
[[nodiscard]] std::expected<void, state::CoreError> disk_rename_path(state::OpenDisk& disk,
                                                                     std::string_view from,
                                                                     std::string_view to,
                                                                     bool replace);

[[nodiscard]] std::expected<state::EntryInfo, state::CoreError> disk_fat_entry_kind(
    const state::OpenDisk& disk, std::string_view path);

// In byte order of the names.
[[nodiscard]] std::expected<std::vector<state::NamedEntry>, state::CoreError> disk_list_dir(
    const state::OpenDisk& disk, std::string_view path);

// None for a disk without a chunk cache (an ephemeral one); nothing is read then.
[[nodiscard]] std::optional<state::CacheStats> disk_cache_query(const state::OpenDisk& disk);

}  // namespace velmora::engine
