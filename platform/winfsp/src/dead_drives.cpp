/*
 * Detaches drives whose serving process has died. It walks the mount table and lets go of a mount
 * only when it lies directly in the root, is named by one capital letter, belongs to this user and
 * answers ENOTCONN.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <velmora/winfsp/dead_drives.hpp>

#include "mount_table.hpp"

namespace velmora::winfsp {
namespace {

bool is_drive_letter_folder(const std::filesystem::path& folder) {
    const std::string name = folder.filename().string();
    return name.size() == 1 && name[0] >= 'A' && name[0] <= 'Z';
}

bool answers_not_connected(const std::filesystem::path& folder) {
    struct stat ignored;
    return ::stat(folder.c_str(), &ignored) != 0 && errno == ENOTCONN;
}

}  // namespace

void clear_dead_drives(const std::filesystem::path& root) {
    // The mount table names folders with their links resolved.
    std::error_code error;
    const auto real_root = std::filesystem::canonical(root, error);
    if (error) return;
    for (const detail::MountEntry& entry : detail::current_mounts()) {
        const std::filesystem::path folder(entry.mount_point);
        if (folder.parent_path() != real_root || !is_drive_letter_folder(folder)) continue;
        // The owner is compared first, so stat, which asks whoever serves the mount, runs only on
        // this user's own mounts.
        if (entry.fuse_owner != ::getuid() || !answers_not_connected(folder)) continue;
        (void)detail::detach_mount(folder);
    }
}

}  // namespace velmora::winfsp
