#pragma once
// Making handles: fs_open for a path that exists (or a kept version inside the versions folder),
// fs_create for a new file. Every handle of one file shares one content (open_file.hpp): a new
// handle takes the content an open handle of the same file, or a closed file still waiting to be
// staged, already holds. A handle on a kept version has a content of its own and is read-only.
//
// Under the FsState lock. The entry is inserted last, after every step that can fail, so a failure
// leaves nothing behind. The caller marks write access afterwards (mark_handle_writable).

#include <cstdint>
#include <string>
#include <string_view>
#include <velmora/fs/fs_error.hpp>
#include <velmora/fs/fs_state.hpp>

namespace velmora::fs {

// Reads nothing from the storages and changes nothing in the disk. Fails with the lookup's error,
// or with Core "versione del file non trovata" for a version id that is not 64 hexadecimal digits
// or names no kept version.
[[nodiscard]] FsResult<std::uint64_t> fs_open(FsState& fs, std::string_view path);

// Checks in this order: a read-only state and any path of the versions folder give ReadOnlyPath; a
// system path SystemPathRefused; a thumbnail cache gets a discarded handle and nothing in the disk;
// an existing path gives Core "esiste già". Otherwise the empty file is staged at once, not yet
// complete (its failure returned as Core, nothing else changed), stamped, registered in
// created_paths, and its handle holds empty loaded content; its close, or an fsync through it,
// completes the file. An empty file has nothing to store: nothing here waits.
[[nodiscard]] FsResult<std::uint64_t> fs_create(FsState& fs, std::string path);

}  // namespace velmora::fs
