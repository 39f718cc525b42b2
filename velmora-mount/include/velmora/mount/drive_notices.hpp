#pragma once
// What the drive tells the desktop shell, so that file managers refresh without waiting: a
// drive appeared, a drive went away (both with the mount point and a backslash, "X:\"), and a
// file changed (the mount point followed by the disk path with backslashes, "X:\a\b.txt").
// Each goes to the sink the drive's starter gave (the shell's change_notify in the program).
// Fire and forget; any thread.

#include <string_view>
#include <velmora/shell/change_notice.hpp>

namespace velmora::mount {

void notify_drive_added(const shell::ChangeNoticeSink& sink, std::string_view mount_point);
void notify_drive_removed(const shell::ChangeNoticeSink& sink, std::string_view mount_point);
// After a file was stored at cleanup or a version of it restored.
void notify_item_updated(const shell::ChangeNoticeSink& sink, std::string_view mount_point,
                         std::string_view path);

}  // namespace velmora::mount
