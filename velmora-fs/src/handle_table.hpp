#pragma once
// Inner helpers of the table of open files: finding an entry, inserting one under the next
// id, and finding the content another open file of the same path already holds, so that every
// handle of one file shares one content. Under the FsState lock.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <velmora/fs/fs_state.hpp>

namespace velmora::fs {

[[nodiscard]] OpenFile* find_open_file(FsState& fs, std::uint64_t id);
[[nodiscard]] const OpenFile* find_open_file(const FsState& fs, std::uint64_t id);

// An entry opened now on the path with that content and size; flags clear.
[[nodiscard]] OpenFile new_open_file(std::string path, std::shared_ptr<FileContent> content,
                                     std::uint64_t size);

// Inserts the entry under next_handle, which then grows by 1; answers the id.
std::uint64_t insert_open_file(FsState& fs, OpenFile file);

// The content of the file at the path that an open handle (not on a kept version) or a closed
// file waiting to be staged holds and that was not detached; null when there is none. A
// waiting one is taken out of unstaged_files, since the caller's handle now holds it.
[[nodiscard]] std::shared_ptr<FileContent> take_open_content(FsState& fs, std::string_view path);

}  // namespace velmora::fs
