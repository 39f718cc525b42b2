#pragma once
// The chunks a disk's live files name without a placement, and their recovery from the orphan
// objects its storages still hold, for the disk verification.
//
// missing_chunks: each unplaced chunk once, in the order the files first name it, with the
// paths of the files that name it (one per reference, so a path may repeat).
//
// recover_from_orphans: only on a disk of 1 data and 0 parity fragments, where a chunk is stored
// whole as one object; on any other disk, or with nothing missing, nothing is read. The orphans
// are taken in the scan's order, one at a time, while a chunk is still missing: the disk's back
// ends are asked for the object in their order (one that fails is passed over, an object none
// returns is skipped), and it is tried only against the missing chunks of its exact size, in
// their order. The first it opens as becomes that chunk's placement (index 0 on the back end
// that returned it, under the orphan's key, the hash of its bytes), recorded as an upload's
// and so stored with the disk's next state, and leaves `missing`. One object recovers one chunk
// at most; it is dropped before the next is read. Answers how many were recovered. Fails only
// with the orphan scan's error.
//
// incomplete_files: the paths of the chunks still missing, each once, in ascending byte order.
//
// All run in the caller's task, which holds the disk's lock.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>
#include <velmora/state/core_error.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/storage/chunk_ref.hpp>
#include <velmora/types/task.hpp>

namespace velmora::commands {

struct MissingChunk {
    storage::ChunkRef chunk;
    std::vector<std::string> paths;
};

[[nodiscard]] std::vector<MissingChunk> missing_chunks(const state::OpenDisk& disk);

[[nodiscard]] Task<std::expected<std::uint64_t, state::CoreError>> recover_from_orphans(
    state::OpenDisk& disk, std::vector<MissingChunk>& missing);

[[nodiscard]] std::vector<std::string> incomplete_files(const std::vector<MissingChunk>& missing);

}  // namespace velmora::commands
