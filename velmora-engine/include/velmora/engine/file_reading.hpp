#pragma once
// Reading file content back from its sealed chunks: the whole file at a path, the whole of a
// given file node (a live file's or a kept version's), or a byte range of a node. The chunks
// load as read_plan_execution.hpp loads them: at most kChunksInFlight at a time, in file
// order, the first failure in file order ending the read with its error (chunk_loading.hpp for
// the errors); chunks loaded before it may already be in the caches.
//
// read_file_content fails with Fat when the path names no file (NotFound, NotAFile, Corrupt).
// A range is clipped to the node's size (begin + length saturating); a range that starts at or
// beyond the end, or is empty, gives no bytes and loads no chunk.
//
// All three read the open disk while the caller keeps it from changing (the file-system lock
// or sole use of the disk); the disk is borrowed until they complete. None changes the file
// table or the placement map.

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>
#include <velmora/state/core_error.hpp>
#include <velmora/state/fat_node.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/types/task.hpp>

namespace velmora::engine {

using FileBytes = std::expected<std::vector<std::uint8_t>, state::CoreError>;

[[nodiscard]] Task<FileBytes> read_file_content(const state::OpenDisk& disk, std::string_view path);

// Every chunk of the node whole, in order.
[[nodiscard]] Task<FileBytes> fetch_chunks(const state::OpenDisk& disk,
                                           const state::FileNode& node);

[[nodiscard]] Task<FileBytes> read_file_range(const state::OpenDisk& disk,
                                              const state::FileNode& node, std::uint64_t begin,
                                              std::uint64_t length);

}  // namespace velmora::engine
