#pragma once
// The table of open files of an FsState: making an entry for a thumbnail cache, the marks the
// mount sets on a handle, and the sizes it reads. A handle id that the table does not hold
// changes nothing where the operation answers nothing, and gives InvalidHandle where it answers
// a value.
//
// Under the FsState lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <velmora/fs/fs_error.hpp>
#include <velmora/fs/fs_state.hpp>
#include <velmora/fs/path_lookup.hpp>

namespace velmora::fs {

// A new entry for the path whose content is discarded, size 0; answers its id.
std::uint64_t handle_insert(FsState& fs, std::string_view path);

// The open asked for write access.
void mark_handle_writable(FsState& fs, std::uint64_t id);
// The application closed its handle (the drive's cleanup).
void mark_handle_cleaned_up(FsState& fs, std::uint64_t id);
// The handle changed the file after its cleanup: a program that closed one of several
// descriptors of the open still holds it, so it counts as open again.
void mark_handle_in_use(FsState& fs, std::uint64_t id);
// Whether the handle wrote or changed the length; false for an unknown id.
[[nodiscard]] bool handle_is_modified(const FsState& fs, std::uint64_t id);
// Whether the application closed the handle; false for an unknown id.
[[nodiscard]] bool handle_is_cleaned_up(const FsState& fs, std::uint64_t id);
// Whether the handle's file was removed or replaced while it was open; false for an unknown id.
[[nodiscard]] bool handle_file_removed(const FsState& fs, std::uint64_t id);

// The path the handle goes by now: as opened, moved by every rename of the file or of a folder
// above it. A removed file's handle keeps the path it had when the name went.
[[nodiscard]] FsResult<std::string> handle_path(const FsState& fs, std::uint64_t id);

// What the handle's file shows now: the lookup of its path, or, once the file was removed or
// replaced, its size held by the handle, the time shown for it and an inode number of its own
// (the complement of the id, as a thumbnail cache that only a handle holds gets).
[[nodiscard]] FsResult<LookupEntry> handle_entry(const FsState& fs, std::uint64_t id);

// The handle's size now; for content not loaded, the size another open file on the path holds
// in memory when there is one.
[[nodiscard]] FsResult<std::uint64_t> handle_file_size(const FsState& fs, std::uint64_t id);

// The largest size held in memory or discarded for the path, in any spelling the file table
// takes for it, by an open handle of the file there now or a closed file still waiting to be
// staged; none when nothing holds it.
[[nodiscard]] std::optional<std::uint64_t> size_from_other_handles(const FsState& fs,
                                                                   std::string_view path);

}  // namespace velmora::fs
