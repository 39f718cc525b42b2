/*
 * Tells whether a sealed copy opens as one of the disk's unplaced chunks. The wanted chunk
 * references are copied out at construction and their keys wiped on destruction; an id that was
 * not asked for, or was not unplaced then, never opens.
 */
#include <unordered_set>
#include <velmora/engine/read_plan.hpp>
#include <velmora/engine/staged_copy_check.hpp>
#include <velmora/state/secret_wipe.hpp>
#include <velmora/state/unplaced_chunks.hpp>

namespace velmora::engine {

StagedCopyCheck::StagedCopyCheck(const state::OpenDisk& disk, std::span<const Hash> ids)
    : root_key_(disk.root_key), keys_masked_(disk.chunk_keys_masked) {
    const std::unordered_set<Hash> wanted(ids.begin(), ids.end());
    std::vector<storage::ChunkRef> unplaced = state::collect_unplaced_chunk_refs(disk);
    for (storage::ChunkRef& chunk : unplaced) {
        if (wanted.contains(chunk.id)) chunks_.emplace(chunk.id, chunk);
        // Wiped for unwanted chunks too; `chunks_` has its own copy.
        state::wipe(chunk.key);
    }
}

StagedCopyCheck::~StagedCopyCheck() {
    for (auto& [id, chunk] : chunks_) state::wipe(chunk.key);
}

bool StagedCopyCheck::opens(const Hash& id, std::span<const std::uint8_t> sealed) const {
    const auto found = chunks_.find(id);
    return found != chunks_.end() &&
           chunk_opens(root_key_->view(), keys_masked_, found->second, sealed);
}

}  // namespace velmora::engine
