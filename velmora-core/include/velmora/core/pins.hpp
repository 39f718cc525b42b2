#pragma once
// Pins keep the chunks of chosen files in the chunk cache for offline use. Pinning happens as
// content is written; these operations take pins off again, for one file or for every file
// at or below a path. Paths of the live tree are named without a leading "/".
//
// All operations run under the open disk's lock. Fat for a path that does not name a file;
// without a chunk cache unpinning has nothing to do and succeeds.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>
#include <velmora/core/core_error.hpp>
#include <velmora/core/open_disk.hpp>

namespace velmora::core {

// The files of the live tree at or below `path` (leading and trailing "/" ignored; empty or
// "/" gives every file), in byte order.
[[nodiscard]] std::vector<std::string> paths_under(const OpenDisk& disk, std::string_view path);

// Removes the pin of each chunk of the file.
[[nodiscard]] std::expected<void, CoreError> unpin_path(const OpenDisk& disk,
                                                        std::string_view path);

// Unpins every file paths_under gives; answers how many. The first failure ends the call.
[[nodiscard]] std::expected<std::uint64_t, CoreError> unpin_paths(const OpenDisk& disk,
                                                                  std::string_view path);

}  // namespace velmora::core
