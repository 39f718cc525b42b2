#include <string.h>

#include <unordered_set>
#include <velmora/engine/staged_copy_check.hpp>
#include <velmora/state/secret_wipe.hpp>
#include <velmora/state/unplaced_chunks.hpp>
#include <velmora/storage/chunk_seal.hpp>

namespace velmora::engine {

StagedCopyCheck::StagedCopyCheck(const state::OpenDisk& disk, std::span<const Hash> ids)
    : root_key_(disk.root_key), keys_masked_(disk.chunk_keys_masked) {
    const std::unordered_set<Hash> wanted(ids.begin(), ids.end());
    std::vector<storage::ChunkRef> unplaced = state::collect_unplaced_chunk_refs(disk);
    for (storage::ChunkRef& chunk : unplaced) {
        if (wanted.contains(chunk.id)) chunks_.emplace(chunk.id, chunk);
        state::wipe(chunk.key);
    }
}

StagedCopyCheck::~StagedCopyCheck() {
    for (auto& [id, chunk] : chunks_) state::wipe(chunk.key);
}

bool StagedCopyCheck::opens(const Hash& id, std::span<const std::uint8_t> sealed) const {
    const auto found = chunks_.find(id);
    if (found == chunks_.end()) return false;
    const storage::ChunkRef& chunk = found->second;
    crypto::SymKey key = storage::chunk_ref_key(chunk, root_key_->view(), keys_masked_);
    const bool opened = storage::open_chunk(key, sealed, chunk.commitment, chunk.nonce).has_value();
    ::explicit_bzero(key.data(), key.size());
    return opened;
}

}  // namespace velmora::engine
