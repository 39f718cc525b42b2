#pragma once
// live_file_version_restore (name, space, path, node): makes a kept version the file's content
// again on a mounted disk, answering null. node is the version's 64 hexadecimal digits, in
// either case. The restored version becomes the file's newest (none is added when it already
// is), the state is stored at once, and Explorer is told the file changed. A restore whose
// store fails is taken back (fs/file_versions.hpp): the file keeps the content it had.
//
// The disk is taken from the mounted-disks table under exactly (space, name), else "Monta il
// disco per vedere le versioni dei file."; the restore runs on the blocking pool, which waits
// for the disk's fs lock, and is awaited. Failures are plain texts: that one, the file-system
// text ("core: versione del file non trovata" for a node the file does not keep, "core: fat:
// non trovato" for a missing path, the store's text), or the job's own failure text. No
// operation is registered.

#include <velmora/commands/command_table.hpp>

namespace velmora::commands {

// The row "live_file_version_restore" (name, space, path, node).
[[nodiscard]] CommandRow live_file_version_restore_row();

}  // namespace velmora::commands
