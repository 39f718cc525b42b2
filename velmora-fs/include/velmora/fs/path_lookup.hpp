#pragma once
// What the drive shows for a path: the entry a lookup answers (size, file time, inode number, file
// or folder), the path as the disk spells it, and what a folder holds. Paths of the versions folder
// answer virtual entries (versions_path.hpp); every other path is asked of the disk's file table,
// with the size an open file holds in memory and the time the drive stamped when there are those.
//
// Under the FsState lock; nothing changes. Failures: Core with the engine's error (a missing path
// gives the file-table error "non trovato"; a version id that names no kept version "versione del
// file non trovata").

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>
#include <velmora/fs/fs_error.hpp>
#include <velmora/fs/fs_state.hpp>
#include <velmora/state/file_table.hpp>

namespace velmora::fs {

struct LookupEntry {
    std::uint64_t size = 0;
    std::uint64_t time = 0;  // Windows file time
    std::uint64_t inode = 0;
    bool is_dir = false;

    bool operator==(const LookupEntry&) const = default;
};

[[nodiscard]] FsResult<LookupEntry> fs_lookup_path(const FsState& fs, std::string_view path);

// The path with every name as the file table stores it; a path of the versions folder as asked.
[[nodiscard]] FsResult<std::string> dir_info_lookup(const FsState& fs, std::string_view path);

// The folder's children in the table's order; empty for any path of the versions folder, which no
// listing shows.
[[nodiscard]] FsResult<std::vector<state::NamedEntry>> fs_list_dir(const FsState& fs,
                                                                   std::string_view path);

}  // namespace velmora::fs
