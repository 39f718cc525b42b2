#pragma once
// The changes of the tree the drive makes: creating a folder, renaming a file or folder, and
// removing one. Each refuses a read-only state and the versions folder, lets the engine change its
// file table, and then brings the layer's bookkeeping into line: open files, file times and
// created-file marks follow a rename; a removal moves the entry into the disk's trash or, for a
// file recognised as noise (lock files, empty files, fresh temporary files), deletes it outright
// and counts it. Folders always go to the trash whole, whatever their name, so no folder's content
// is ever deleted outright.
//
// Open files of a removed (or replaced) file keep their handles until they close, but their content
// is detached: nothing of it is staged again, so the file does not come back. Their programs keep
// reading and writing it in memory through those handles (fs_keep_open_contents brings it there
// before a removal) until the last one closes and the content goes with it.
//
// Under the FsState lock. A refusal or an engine failure leaves everything as it was.

#include <string_view>
#include <velmora/fs/fs_error.hpp>
#include <velmora/fs/fs_state.hpp>
#include <velmora/types/task.hpp>

namespace velmora::fs {

// An empty folder under an existing parent; no file time, no created-file mark. ReadOnlyPath,
// SystemPathRefused, or Core ("esiste già" for a taken name, "non trovato" for a missing parent).
[[nodiscard]] FsResult<void> fs_mkdir(FsState& fs, std::string_view path);

// Moves the entry with everything below it. Every open handle of the renamed file or of a file
// below the renamed folder follows, under any spelling it was opened with; file times and
// created-file marks stored under the old path or below it move too.
[[nodiscard]] FsResult<void> fs_rename(FsState& fs, std::string_view old_path,
                                       std::string_view new_path, bool replace);

// Trashes or deletes the entry; the created-file marks at and below the path go.
[[nodiscard]] FsResult<void> fs_remove(FsState& fs, std::string_view path);

// Before a removal of the path: the content of every handle at or below it that its program has
// not closed yet is read into memory, so that those handles read it on once the name and its
// stored node are gone. Core with the engine's error when a content cannot be read; the contents
// read so far stay in memory, and nothing else changes.
[[nodiscard]] Task<FsResult<void>> fs_keep_open_contents(FsState& fs, std::string_view path);

}  // namespace velmora::fs
