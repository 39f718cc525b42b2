#pragma once
// mount_disk: puts a disk on the drive letter the user chose on its card (name, drive, space)
// and answers whether its state is in the previous format, as JSON true or false, or the
// mount's error string as it stands (mount_at_letter.hpp). A name no disk of the space holds
// makes a new empty disk of that name there: mounting is the one opening that creates.
//
// The arguments are read before anything is touched: a drive that is not one letter E to Z
// with its colon fails the call on `drive`, with nothing registered, opened or written. The
// space is canonical, so "x" and "local" name one disk.

#include <velmora/commands/command_table.hpp>

namespace velmora::commands {

// The row "mount_disk" (name, drive, space).
[[nodiscard]] CommandRow mount_disk_row();

}  // namespace velmora::commands
