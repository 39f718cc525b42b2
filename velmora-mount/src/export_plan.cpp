/*
 * Collects an export plan under the fs lock, after staging closed files, so that the plan is drawn
 * from the state that staging leaves.
 */
#include <mutex>
#include <velmora/mount/disk_saves.hpp>
#include <velmora/mount/export_plan.hpp>

namespace velmora::mount {

transfer::ExportPlan export_locked(SharedFs& shared, const std::vector<std::string>& roots,
                                   const std::filesystem::path& dest) {
    std::unique_lock lock(shared.mutex);
    stage_closed_files(shared, lock);
    return transfer::collect_export_entries(shared.state.disk, roots, dest);
}

}  // namespace velmora::mount
