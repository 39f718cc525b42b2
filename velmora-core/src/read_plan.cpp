#include <string.h>

#include <algorithm>
#include <limits>
#include <velmora/core/read_plan.hpp>
#include <velmora/storage/chunk_seal.hpp>

namespace velmora::core {

namespace {

std::uint64_t saturating_sum(std::uint64_t left, std::uint64_t right) {
    return right > std::numeric_limits<std::uint64_t>::max() - left
               ? std::numeric_limits<std::uint64_t>::max()
               : left + right;
}

std::optional<storage::PlacementEntry> placement_of(const OpenDisk& disk, const Hash& chunk) {
    const auto found = disk.placement.find(chunk);
    if (found == disk.placement.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::vector<ReadItem> overlapping_items(const OpenDisk& disk, const FileNode& node,
                                        std::uint64_t start, std::uint64_t end) {
    std::vector<ReadItem> items;
    std::uint64_t chunk_start = 0;
    for (const storage::ChunkRef& chunk : node.chunks) {
        const std::uint64_t chunk_end = chunk_start + chunk.plain_len;
        if (chunk_start < end && start < chunk_end) {
            items.push_back(ReadItem{.chunk = chunk,
                                     .from = start > chunk_start ? start - chunk_start : 0,
                                     .to = std::min(chunk_end, end) - chunk_start,
                                     .placement = placement_of(disk, chunk.id)});
        }
        if (chunk_end >= end) {
            break;
        }
        chunk_start = chunk_end;
    }
    return items;
}

}  // namespace

std::expected<ReadPlan, CoreError> read_plan(const OpenDisk& disk, std::string_view path,
                                             std::uint64_t start, std::uint64_t length) {
    const auto node = disk.fat.resolve_path_node(path);
    if (!node) {
        return std::unexpected(CoreError::from_fat(node.error()));
    }
    const std::uint64_t end = std::min((*node)->size, saturating_sum(start, length));
    return ReadPlan{.items = overlapping_items(disk, **node, start, end),
                    .backends = disk.backends,
                    .data_count = disk.data_count,
                    .parity_count = disk.parity_count,
                    .plain_cache = disk.plain_cache,
                    .root_key = disk.root_key,
                    .auth_revoked = disk.auth_revoked,
                    .chunk_cache = disk.chunk_cache,
                    .keys_masked = disk.chunk_keys_masked,
                    .total = end > start ? end - start : 0};
}

bool chunk_opens(const OpenDisk& disk, const storage::ChunkRef& chunk,
                 std::span<const std::uint8_t> sealed) {
    crypto::SymKey key =
        storage::chunk_ref_key(chunk, disk.root_key->view(), disk.chunk_keys_masked);
    const bool opens = storage::open_chunk(key, sealed, chunk.commitment, chunk.nonce).has_value();
    ::explicit_bzero(key.data(), key.size());
    return opens;
}

}  // namespace velmora::core
