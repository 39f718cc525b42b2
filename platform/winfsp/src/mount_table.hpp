#pragma once
// The system's mount table as the FUSE host needs it: which mount sits on a folder, taking such
// a mount away, and cutting off a FUSE connection.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::winfsp::detail {

struct MountEntry {
    dev_t device = 0;  // the mounted file system's st_dev
    std::string mount_point;
    std::string fs_type;
    // The mounting user, as a FUSE mount's "user_id=" option gives it; none for other mounts.
    std::optional<uid_t> fuse_owner;
};

// The entries of a /proc/self/mountinfo text, in its order; malformed lines are left out.
[[nodiscard]] std::vector<MountEntry> parse_mountinfo(std::string_view text);

// The entries of this process's mount table now.
[[nodiscard]] std::vector<MountEntry> current_mounts();

// The mount on top of `folder` (absolute, symbolic links resolved), if any.
[[nodiscard]] std::optional<MountEntry> mount_on(const std::filesystem::path& folder);

// Detaches the mount on `folder` at once (lazily: handles held open keep it alive, unseen).
// False when the system refused.
bool detach_mount(const std::filesystem::path& folder);

// The abort control of the FUSE connection mounted as `device`, opened while that mount is
// known to be in place. The kernel names a connection by its device number and gives the
// number to a new mount once the old one is gone; a control opened earlier stays bound to its
// own connection, and does nothing once that connection ended. -1 when there was no way to
// open it; the caller closes it.
[[nodiscard]] int open_fuse_abort_control(dev_t device);

// Ends the control's connection: every request on it fails from then on and its daemon's loop
// ends. False when the write was refused.
bool abort_fuse_connection(int abort_control);

}  // namespace velmora::winfsp::detail
