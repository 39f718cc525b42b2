#pragma once
// ReadPlan: what reading a byte range of a file needs, made under the open disk's lock and
// carried out after it is released (read_plan_execution.hpp): the chunks that overlap the
// range, in file order, with the part of each chunk's plaintext wanted and a copy of its
// placement, and the fetch context through which the chunks are found and opened. With a
// read-ahead range (read_ahead.hpp) the plan also lists the chunks that start in it and not
// before the range's end, at most kReadAheadChunks, to be loaded but not delivered.
//
// read_plan fails with Fat when the path does not name a file; node_read_plan and chunk_opens
// never fail.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>
#include <velmora/engine/fetch_context.hpp>
#include <velmora/engine/read_ahead.hpp>
#include <velmora/state/core_error.hpp>
#include <velmora/state/file_table.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/storage/chunk_ref.hpp>
#include <velmora/storage/placement_entry.hpp>

namespace velmora::engine {

struct ReadPlanEntry {
    std::uint64_t begin = 0;  // first plaintext byte wanted inside the chunk
    std::uint64_t end = 0;    // one past the last
    storage::ChunkRef chunk;
    std::optional<storage::PlacementEntry> placement;  // none while the chunk is unplaced
};

struct ReadPlan {
    std::vector<ReadPlanEntry> entries;  // in file order
    FetchContext fetch;
    std::uint64_t total = 0;                // bytes the plan covers
    std::vector<ReadPlanEntry> ahead = {};  // whole chunks to load ahead, in file order
    std::uint64_t ahead_end = 0;            // where the last of them ends in the file; 0 for none
};

// The plan for `length` bytes from `offset` (the sum saturating), clipped to the file's size;
// a range starting at or beyond the end gives no entry and total 0.
[[nodiscard]] std::expected<ReadPlan, state::CoreError> read_plan(const state::OpenDisk& disk,
                                                                  std::string_view path,
                                                                  std::uint64_t offset,
                                                                  std::uint64_t length,
                                                                  AheadRange ahead = {});

// The same for the content of a given file node (a live file's or a kept version's).
[[nodiscard]] ReadPlan node_read_plan(const state::OpenDisk& disk, const state::FileNode& node,
                                      std::uint64_t offset, std::uint64_t length,
                                      AheadRange ahead = {});

// Whether the sealed bytes open as the referenced chunk under the disk's keys.
[[nodiscard]] bool chunk_opens(const state::OpenDisk& disk, const storage::ChunkRef& chunk,
                               std::span<const std::uint8_t> sealed);
// The same under the disk's root key and key masking, copied for a check without its lock.
[[nodiscard]] bool chunk_opens(crypto::KeyView root_key, bool keys_masked,
                               const storage::ChunkRef& chunk,
                               std::span<const std::uint8_t> sealed);

}  // namespace velmora::engine
