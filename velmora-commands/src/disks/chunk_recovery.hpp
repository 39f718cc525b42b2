#pragma once
// The chunks a disk's live files name that its storages cannot give back, and their repair, for
// the disk verification. All of it looks at one listing of the disk's objects
// (engine::list_disk_objects), taken by the caller.
//
// restore_placed_chunks: every placed chunk some of whose fragments the listing does not hold
// is repaired where the fragments present can rebuild it, its absent fragments stored again
// (engine/fragment_repair.hpp) and its new placement recorded as an upload's, so stored with
// the disk's next state. Answers how many were restored and the ids of those that cannot be
// rebuilt, whose placements stay as they are. Fails with the error of a store that failed.
//
// missing_chunks: the chunks the files name without a placement, each once, in the order the
// files first name them, followed by those of `lost` that a file names, in the same order;
// each with the paths of the files that name it (one per reference, so a path may repeat).
//
// recover_from_orphans: only on a disk of 1 data and 0 parity fragments, where a chunk is stored
// whole as one object; on any other disk, or with nothing missing, nothing is read. The orphans
// of the listing (engine::orphans_among) are taken in their order, one at a time, while a chunk
// is still missing: the disk's back ends are asked for the object in their order (one that
// fails is passed over, an object none returns is skipped), and it is tried only against the
// missing chunks of its exact size, in their order. The first it opens as becomes that chunk's
// placement (index 0 on the back end that returned it, under the orphan's key, the hash of its
// bytes), recorded as an upload's and so stored with the disk's next state, and leaves
// `missing`. One object recovers one chunk at most; it is dropped before the next is read.
// Answers how many were recovered.
//
// incomplete_files: the paths of the chunks still missing, each once, in ascending byte order.
//
// All run in the caller's task, which holds the disk's lock.

#include <cstdint>
#include <expected>
#include <string>
#include <unordered_set>
#include <vector>
#include <velmora/engine/orphan_scan.hpp>
#include <velmora/state/core_error.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/storage/chunk_ref.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

struct MissingChunk {
    storage::ChunkRef chunk;
    std::vector<std::string> paths;
};

struct PlacedChunkRepairs {
    std::uint64_t restored = 0;
    std::unordered_set<Hash> lost;
};

[[nodiscard]] Task<std::expected<PlacedChunkRepairs, state::CoreError>> restore_placed_chunks(
    state::OpenDisk& disk, const engine::DiskObjects& objects);

[[nodiscard]] std::vector<MissingChunk> missing_chunks(const state::OpenDisk& disk,
                                                       const std::unordered_set<Hash>& lost);

[[nodiscard]] Task<std::uint64_t> recover_from_orphans(state::OpenDisk& disk,
                                                       std::vector<MissingChunk>& missing,
                                                       const engine::DiskObjects& objects);

[[nodiscard]] std::vector<std::string> incomplete_files(const std::vector<MissingChunk>& missing);

}  // namespace velmora::commands
