#pragma once
// live_file_version_view (name, space, path, node, "file" optional): opens one kept version of
// a file of a mounted disk through the drive's versions folder, answering null whatever happens
// after the lookup. The file manager is started on "X:\.velmora-versioni\<node>\<name>" of the
// disk's drive X: (app::open_explorer: <mount root>/X/.velmora-versioni/<node>/<name>, one
// argument).
//
// Something starts only when the path names a file of the disk's table that keeps the node
// among its versions (node in either case, written lower-case into the path) and the disk has
// a drive. The name is the file's own as the table spells it, so the caller chooses neither
// the extension nor the program that opens the content; for that reason the optional "file"
// (a text or null, read after the node; the page sends none) names nothing. Anything else (a
// node that is not 64 hexadecimal digits or not this file's, a missing path, a folder, a name
// with "\", a disk without a drive) answers null and starts nothing.
//
// The disk is taken from the mounted-disks table under exactly (space, name), else "Monta il
// disco per vedere le versioni dei file." (the only failure). The file table is read under the
// disk's fs lock, in memory, on the command's own task. No operation is registered.

#include <velmora/commands/command_table.hpp>

namespace velmora::commands {

// The row "live_file_version_view" (name, space, path, node, file optional).
[[nodiscard]] CommandRow live_file_version_view_row();

}  // namespace velmora::commands
