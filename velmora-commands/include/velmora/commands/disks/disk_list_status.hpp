#pragma once
// disk_list_status: what the disk list shows of one space, gathered from its catalog and its
// disks: one summary per live disk in catalog order (a disk whose state does not load is listed
// as damaged, every count 0), the storage label of each live disk (`describe_storages`, by
// disk id text) and each pending move (by disk id text) with its chunks still to copy.
//
// It only looks. The catalog is read once; the figures the space kept of each live disk are
// checked against the disk's store (engine/kept_figures_check.hpp), up to kDisksCheckedAtOnce
// disks side by side, and the disks whose figures do not hold are then loaded, up to
// kDisksLoadedAtOnce at once, with their placement realigned in memory (nothing is committed,
// no cache marker touched), so a mounted disk, or one a command holds, is listed from its last
// save and left as it is. Both run as tasks of the calling task's executor. It takes no lock
// of the application state; the caller passes the space taken under the session mutex and
// released.
//
// Failures: the display text of the catalog read's error. A disk that does not load, or a
// move whose destination cannot be opened (its chunks to copy are then 0), fails nothing.

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>
#include <velmora/commands/records/disk_records.hpp>
#include <velmora/engine/disk_handle_queries.hpp>
#include <velmora/engine/space.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

struct SpaceListing {
    std::vector<engine::DiskUsageSummary> summaries;
    std::map<std::string, std::string> storage_labels;  // disks without a label are absent
    std::map<std::string, DiskMoveInfo> moves;
};

// A check costs a read or two of small records, a load the whole state in memory.
inline constexpr std::size_t kDisksCheckedAtOnce = 64;
inline constexpr std::size_t kDisksLoadedAtOnce = 8;

[[nodiscard]] Task<std::expected<SpaceListing, std::string>> disk_list_status(
    std::shared_ptr<const engine::Space> space);

}  // namespace velmora::commands
