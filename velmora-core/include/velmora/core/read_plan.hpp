#pragma once
// ReadPlan: what reading a byte range of a file needs, made under the open disk's lock and
// carried out after it is released: the chunks that overlap the range, in file order, with
// the part of each chunk's plaintext to copy, and copies of the shared handles through which
// the chunks are found (the plaintext cache, the chunk cache, the back ends) and opened (the
// root key). Each chunk is tried in the plaintext cache, then the chunk cache, then its
// fragments.
//
// read_plan fails with Fat when the path does not name a file. chunk_opens never fails.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>
#include <velmora/core/core_error.hpp>
#include <velmora/core/open_disk.hpp>
#include <velmora/storage/chunk_ref.hpp>
#include <velmora/storage/placement_entry.hpp>

namespace velmora::core {

struct ReadItem {
    storage::ChunkRef chunk;
    std::uint64_t from = 0;                            // first plaintext byte to copy out
    std::uint64_t to = 0;                              // one past the last
    std::optional<storage::PlacementEntry> placement;  // none while the chunk is unplaced
};

struct ReadPlan {
    std::vector<ReadItem> items;
    BackendList backends;
    std::uint8_t data_count = 0;
    std::uint8_t parity_count = 0;
    std::shared_ptr<PlainChunkCache> plain_cache;
    std::shared_ptr<const crypto::LockedKey> root_key;
    std::shared_ptr<std::atomic<bool>> auth_revoked;
    std::shared_ptr<const ChunkCache> chunk_cache;  // null without one
    bool keys_masked = false;
    std::uint64_t total = 0;  // bytes the plan yields
};

// The plan for `length` bytes from `start`, clipped to the file's size; a range starting at or
// beyond the end gives no item and total 0.
[[nodiscard]] std::expected<ReadPlan, CoreError> read_plan(const OpenDisk& disk,
                                                           std::string_view path,
                                                           std::uint64_t start,
                                                           std::uint64_t length);

// Whether the sealed bytes open as the referenced chunk under the disk's keys.
[[nodiscard]] bool chunk_opens(const OpenDisk& disk, const storage::ChunkRef& chunk,
                               std::span<const std::uint8_t> sealed);

}  // namespace velmora::core
