#pragma once
// Pins keep the chunks of chosen files in the chunk cache for offline use: pinning fetches
// every chunk the cache lacks from its fragments, writes it into the cache and marks it
// pinned, so eviction leaves it alone; unpinning takes the marks off again. Paths of the live
// tree are named without a leading "/".
//
// All operations run under the open disk's lock; the pinning ones inside the lock holder's
// task, where the chunk fetches run as concurrent tasks of its executor (at most
// kPinFetchesInFlight at once), never on threads of their own. Without a chunk cache there is
// nothing to pin or unpin, and both succeed. Failures: Fat for a path that does not name a
// file (unpinning); ChunkMissing for a chunk the cache lacks that has no placement, Storage
// for a failed fetch, Other for a chunk the cache could not keep (pinning). Only a chunk the
// cache holds is marked pinned.

#include <atomic>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>
#include <velmora/state/core_error.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/state/progress.hpp>
#include <velmora/types/identifiers.hpp>
#include <velmora/types/task.hpp>

namespace velmora::engine {

inline constexpr std::size_t kPinFetchesInFlight = 16;

// Set by the caller to stop a pin: chunks not yet started are left alone. Read only.
using StopFlag = std::atomic<std::uint8_t>;

// The files of the live tree at or below `path` (leading and trailing "/" ignored; empty or
// "/" gives every file), in byte order.
[[nodiscard]] std::vector<std::string> paths_under(const state::OpenDisk& disk,
                                                   std::string_view path);

// Makes each chunk available offline and pinned. Progress counts chunks: (0, total) first, then
// every kChunkProgressStep finished chunks and at the last; a disk without a chunk cache makes
// no call. Every chunk is attempted even after another failed; the pin fails with the first
// failure to finish whenever any chunk could not be made available, the chunks pinned
// meanwhile staying pinned. A fetch refused for a revoked authorisation marks the disk's
// auth_revoked. Stopping is no failure. `stop` is borrowed until the task ends.
[[nodiscard]] Task<std::expected<void, state::CoreError>> pin_path_offline(
    const state::OpenDisk& disk, std::vector<Hash> chunk_ids, state::ProgressCallback progress,
    const StopFlag& stop);

// Pins the distinct chunks of the files paths_under gives, in order of first appearance;
// answers how many files that was. Only the pin's failure is returned.
[[nodiscard]] Task<std::expected<std::uint64_t, state::CoreError>> set_path_availability(
    const state::OpenDisk& disk, std::string path, state::ProgressCallback progress,
    const StopFlag& stop);

// Removes the pin of each chunk of the file.
[[nodiscard]] std::expected<void, state::CoreError> unpin_path(const state::OpenDisk& disk,
                                                               std::string_view path);

// Unpins every file paths_under gives; answers how many. The first failure ends the call.
[[nodiscard]] std::expected<std::uint64_t, state::CoreError> unpin_paths(
    const state::OpenDisk& disk, std::string_view path);

}  // namespace velmora::engine
