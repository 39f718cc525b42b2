#pragma once
// live_file_versions (name, space, path): the kept versions of one file of a mounted disk,
// newest first, as FileVersionInfo records {node, at, size}; node is the version's 64
// lower-case hexadecimal digits. Versions whose node is empty or gone from the file table are
// left out; a file never rewritten, or a folder, lists as [].
//
// The disk is taken from the mounted-disks table under exactly (space, name); a disk not there
// is answered "Monta il disco per vedere le versioni dei file.". The lookup holds the disk's fs
// lock for an in-memory read only, on the command's own task. Failures are plain texts: that
// one, or the file-system text of a path that does not resolve ("core: fat: non trovato").
// No operation is registered and no other lock is taken.

#include <velmora/commands/command_table.hpp>

namespace velmora::commands {

// The row "live_file_versions" (name, space, path).
[[nodiscard]] CommandRow live_file_versions_row();

}  // namespace velmora::commands
