#include <mutex>
#include <velmora/mount/export_plan.hpp>

namespace velmora::mount {

transfer::ExportPlan export_locked(SharedFs& shared, const std::vector<std::string>& roots,
                                   const std::filesystem::path& dest) {
    std::lock_guard lock(shared.mutex);
    return transfer::collect_export_entries(shared.state.disk, roots, dest);
}

}  // namespace velmora::mount
