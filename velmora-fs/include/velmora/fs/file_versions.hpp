#pragma once
// The kept earlier versions of a mounted disk's files (core/file_versions.hpp): recorded when
// a handle that wrote a file is cleaned up, read back for the window's comparison and export,
// and made the file's current content again. A version id is the 64 hexadecimal digits of the
// kept file node's hash, in either letter case.
//
// Every change of a version list sets the disk's full-state mark, since journal deltas do not
// carry version lists. A restore is a change of the file: it is stored at once
// (engine::commit_disk_state), and the open handles on the file read the restored content from
// then on. Written data is never given up for it: when a writable handle is open on the file,
// bytes it holds unflushed (or a closed copy still waiting to be staged) are staged first and
// the file's current content is recorded as a version, so the restore can be undone; when
// that staging fails the restore is refused with its error and the bytes stay where they are.
//
// A restore whose store fails is taken back: the file's node and its version list are those it
// had before the store was tried, so no later save keeps a change reported as failed. The full
// state stays due, since the failed seal consumed the pending changes a delta would carry.
//
// Under the FsState lock for the whole call, chunk reads and the store included, except for
// the read plan of a version, made under the lock and carried out after it (read_plan.hpp).
// Errors are Core: Fat for a path that names no file ("non trovato", "non è un file") or a
// version node missing from the table ("struttura corrotta"); VersionNotFound for an id that is
// not 64 hexadecimal digits or not among the file's versions; the engine's reading and storing
// errors.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>
#include <velmora/engine/read_plan.hpp>
#include <velmora/fs/fs_error.hpp>
#include <velmora/fs/fs_state.hpp>
#include <velmora/types/task.hpp>

namespace velmora::fs {

// Records the file's current node as its newest version, at `at` (Unix seconds). Nothing is
// recorded, with success, for a folder, an empty file, an unbound inode or a node that is
// already the newest version.
[[nodiscard]] FsResult<void> fs_record_version(FsState& fs, std::string_view path,
                                               std::uint64_t at);

// The plain bytes of one of the file's versions.
[[nodiscard]] Task<FsResult<std::vector<std::uint8_t>>> fs_version_content(const FsState& fs,
                                                                           std::string path,
                                                                           std::string version_id);

// The read plan of one of the file's versions, whole; nothing is fetched.
[[nodiscard]] FsResult<engine::ReadPlan> fs_version_read_plan(const FsState& fs,
                                                              std::string_view path,
                                                              std::string_view version_id);

// The file's name as the file table spells it, when the path names a file that keeps the
// version; Fat "non è un file" for a folder.
[[nodiscard]] FsResult<std::string> fs_version_file_name(const FsState& fs, std::string_view path,
                                                         std::string_view version_id);

// The file's content as the disk stores it; bytes held only by an open handle are not in it.
[[nodiscard]] Task<FsResult<std::vector<std::uint8_t>>> fs_current_text(const FsState& fs,
                                                                        std::string path);

// Makes the version the file's content and its newest version, stores the state, then points
// the open handles on the file at the stored content with its size and stamps the path's file
// time. ReadOnlyPath on a read-only state. When the store fails its error is returned, the
// file's node and version list are put back and the handles are left as they are.
[[nodiscard]] Task<FsResult<void>> fs_restore_version(FsState& fs, std::string path,
                                                      std::string version_id, std::uint64_t at);

}  // namespace velmora::fs
