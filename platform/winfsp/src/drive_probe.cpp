/*
 * Tells whether a drive letter is unavailable, counting every doubtful case as taken; an existing
 * folder with nothing mounted on it is free.
 */
#include <sys/stat.h>

#include <cerrno>
#include <velmora/winfsp/drive_probe.hpp>
#include <velmora/winfsp/mount_root.hpp>

#include "mount_table.hpp"

namespace velmora::winfsp {

bool drive_taken(const std::filesystem::path& root, std::u16string_view mount_point) {
    const auto folder = drive_folder(root, mount_point);
    if (!folder) {
        return true;
    }
    struct stat seen;
    if (::lstat(folder->c_str(), &seen) != 0) {
        // Only a missing name is free. A dead drive's ENOTCONN, for one, means taken.
        return errno != ENOENT;
    }
    if (!S_ISDIR(seen.st_mode)) {
        return true;
    }
    // The mount table names folders with their links resolved.
    std::error_code error;
    const auto real_root = std::filesystem::canonical(root, error);
    return error || detail::mount_on(real_root / folder->filename()).has_value();
}

}  // namespace velmora::winfsp
