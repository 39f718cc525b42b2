/*
 * Tells whether a disk has at least one backend that is neither Local nor Server; an empty list
 * gives false.
 */
#include <algorithm>
#include <velmora/state/disk_entry.hpp>

namespace velmora::state {

bool disk_entry_is_byo(const DiskEntry& entry) {
    return std::ranges::any_of(entry.backends, [](const storage::BackendConfig& backend) {
        return !std::holds_alternative<storage::config::Local>(backend) &&
               !std::holds_alternative<storage::config::Server>(backend);
    });
}

}  // namespace velmora::state
