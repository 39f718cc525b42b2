#pragma once
// Marking a file's content complete once the file open for writing is closed: until then its
// node carries `completo` false, so snapshots leave it out.
//
// Runs under the open disk's lock.

#include <expected>
#include <string_view>
#include <velmora/state/core_error.hpp>
#include <velmora/state/open_disk.hpp>

namespace velmora::state {

// Writes the file's node back with `completo` set when it was not. A path that does not name a
// file, or a file already complete, changes nothing; Fat only when the write fails.
[[nodiscard]] std::expected<void, CoreError> finish_file_node(OpenDisk& disk,
                                                              std::string_view path);

}  // namespace velmora::state
