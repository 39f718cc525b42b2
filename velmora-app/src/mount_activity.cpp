/*
 * Reports what the mounted disks are doing: how many writers are active, which files are open, and
 * which disks refuse uploads. Each query walks the mounts inside `with`, skips entries without a
 * file system, and returns its own copies, so callers hold nothing that points into the map.
 */
#include <algorithm>
#include <velmora/app/mount_activity.hpp>
#include <velmora/app/storage_failure_text.hpp>
#include <velmora/mount/mount_services.hpp>

namespace velmora::app {
namespace {

// The mounts can hold a null handle or one whose fs is not set; callers must test this before
// dereferencing the handle.
bool live(const std::shared_ptr<mount::MountHandle>& handle) {
    return handle && handle->fs;
}

std::string last_component(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::uint64_t count_copies_in_progress(AppState& state) {
    return state.mounts.with([](const auto& mounts) {
        std::uint64_t copies = 0;
        for (const auto& [key, handle] : mounts)
            if (live(handle)) copies += mount::active_writer_count_locked(*handle);
        return copies;
    });
}

std::vector<std::string> files_being_written(AppState& state) {
    return state.mounts.with([](const auto& mounts) {
        std::vector<std::string> paths;
        for (const auto& [key, handle] : mounts) {
            if (!live(handle)) continue;
            // These paths come from the open handle list, while count_copies_in_progress sums
            // active writers, so the two sizes need not agree.
            for (auto& report : mount::open_handle_list_locked(*handle))
                paths.push_back(std::move(report.path));
        }
        return paths;
    });
}

std::vector<fs::OpenForWriting> open_files_for_write(AppState& state) {
    auto files = state.mounts.with([](const auto& mounts) {
        std::vector<fs::OpenForWriting> all;
        for (const auto& [key, handle] : mounts) {
            if (!live(handle)) continue;
            auto disk_files = mount::files_open_for_writing_locked(*handle);
            all.insert(all.end(), disk_files.begin(), disk_files.end());
        }
        return all;
    });
    // Sorting works on the copied list, after the mounts have been released.
    return files_by_name(std::move(files));
}

std::vector<UnstoredDisk> disks_refusing_uploads(AppState& state) {
    return state.mounts.with([](const auto& mounts) {
        std::vector<UnstoredDisk> refusing;
        for (const auto& [key, handle] : mounts) {
            if (!live(handle)) continue;
            if (const auto failure = mount::upload_failure_cached(*handle)) {
                refusing.push_back({key.second, storage_failure_text(*failure),
                                    mount::unstored_files_cached(*handle) > 0});
            }
        }
        return refusing;
    });
}

std::vector<fs::OpenForWriting> files_by_name(std::vector<fs::OpenForWriting> files) {
    for (auto& file : files) file.path = last_component(file.path);
    // unique drops only neighbouring duplicates, so the sort must come first, and its stability
    // keeps the earliest entry of each name. For example "a/x.txt", "b/x.txt" and "a/k.txt" become
    // "k.txt" and "x.txt", the latter with the other fields of "a/x.txt".
    std::ranges::stable_sort(files, {}, &fs::OpenForWriting::path);
    const auto repeated = std::ranges::unique(files, {}, &fs::OpenForWriting::path);
    files.erase(repeated.begin(), repeated.end());
    return files;
}

}  // namespace velmora::app
