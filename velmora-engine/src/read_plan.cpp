/*
 * Turns a byte range of a file into the list of chunk pieces that cover it, each with its
 * placement copied out of the disk, plus whole chunks to load ahead. A path is first resolved to
 * its node; the node's chunks are then walked in order, summing their plain lengths to find where
 * each starts. The fetch context and the copied placements travel in the plan. The file also tests
 * whether sealed bytes open as a given chunk.
 */
#include <string.h>

#include <algorithm>
#include <limits>
#include <velmora/engine/read_plan.hpp>
#include <velmora/storage/chunk_seal.hpp>

namespace velmora::engine {

namespace {

// Compares against the room left before adding, so an offset near the maximum gives the maximum
// instead of wrapping to a small end.
std::uint64_t saturating_end(std::uint64_t left, std::uint64_t right) {
    return right > std::numeric_limits<std::uint64_t>::max() - left
               ? std::numeric_limits<std::uint64_t>::max()
               : left + right;
}

// Entry bounds are relative to the chunk, not to the file. With chunks of 100 bytes, offset 150
// and end 250, the first chunk is skipped, the second gives 50 to 100 and the third 0 to 50.
std::vector<ReadPlanEntry> overlapping_entries(const state::OpenDisk& disk,
                                               const state::FileNode& node, std::uint64_t offset,
                                               std::uint64_t end) {
    std::vector<ReadPlanEntry> entries;
    std::uint64_t chunk_start = 0;
    for (const storage::ChunkRef& chunk : node.chunks) {
        const std::uint64_t chunk_end = chunk_start + chunk.plain_len;
        if (chunk_start < end && offset < chunk_end) {
            entries.push_back(
                ReadPlanEntry{.begin = offset > chunk_start ? offset - chunk_start : 0,
                              .end = std::min(chunk_end, end) - chunk_start,
                              .chunk = chunk,
                              .placement = state::placement_copy(disk, chunk.id)});
        }
        // Chunks after this one start at or past the end, so none of them can overlap.
        if (chunk_end >= end) {
            break;
        }
        chunk_start = chunk_end;
    }
    return entries;
}

// The whole chunks that start in `ahead` and not before `from`, at most kReadAheadChunks.
void list_ahead(const state::OpenDisk& disk, const state::FileNode& node, std::uint64_t from,
                AheadRange ahead, ReadPlan& plan) {
    // A chunk that began before the read's end is already among the entries, so listing starts no
    // earlier than that end.
    const std::uint64_t begin = std::max(from, ahead.begin);
    std::uint64_t chunk_start = 0;
    for (const storage::ChunkRef& chunk : node.chunks) {
        if (chunk_start >= ahead.end || plan.ahead.size() == kReadAheadChunks) break;
        if (chunk_start >= begin) {
            plan.ahead.push_back(ReadPlanEntry{.begin = 0,
                                               .end = chunk.plain_len,
                                               .chunk = chunk,
                                               .placement = state::placement_copy(disk, chunk.id)});
            // Grows with the last listed chunk and may pass the end of `ahead`, as a chunk is
            // taken whole once it starts inside.
            plan.ahead_end = chunk_start + chunk.plain_len;
        }
        chunk_start += chunk.plain_len;
    }
}

}  // namespace

std::expected<ReadPlan, state::CoreError> read_plan(const state::OpenDisk& disk,
                                                    std::string_view path, std::uint64_t offset,
                                                    std::uint64_t length, AheadRange ahead) {
    const auto node = disk.fat.resolve_path_node(path);
    if (!node) {
        return std::unexpected(state::CoreError::from_fat(node.error()));
    }
    return node_read_plan(disk, **node, offset, length, ahead);
}

ReadPlan node_read_plan(const state::OpenDisk& disk, const state::FileNode& node,
                        std::uint64_t offset, std::uint64_t length, AheadRange ahead) {
    // Clipped to the file size, a read across the end is shortened: size 120, offset 100 and
    // length 50 give end 120 and total 20.
    const std::uint64_t end = std::min(node.size, saturating_end(offset, length));
    // Covers both a zero length and an offset at or past the end of the file; neither loads ahead.
    if (offset >= end) {
        return ReadPlan{.entries = {}, .fetch = fetch_context(disk), .total = 0};
    }
    ReadPlan plan{.entries = overlapping_entries(disk, node, offset, end),
                  .fetch = fetch_context(disk),
                  .total = end - offset};
    if (!ahead.empty()) list_ahead(disk, node, end, ahead, plan);
    return plan;
}

bool chunk_opens(const state::OpenDisk& disk, const storage::ChunkRef& chunk,
                 std::span<const std::uint8_t> sealed) {
    return chunk_opens(disk.root_key->view(), disk.chunk_keys_masked, chunk, sealed);
}

bool chunk_opens(crypto::KeyView root_key, bool keys_masked, const storage::ChunkRef& chunk,
                 std::span<const std::uint8_t> sealed) {
    // The key is derived for this one trial, so the result is kept in a bool and the key wiped
    // before returning.
    crypto::SymKey key = storage::chunk_ref_key(chunk, root_key, keys_masked);
    const bool opens = storage::open_chunk(key, sealed, chunk.commitment, chunk.nonce).has_value();
    ::explicit_bzero(key.data(), key.size());
    return opens;
}

}  // namespace velmora::engine
