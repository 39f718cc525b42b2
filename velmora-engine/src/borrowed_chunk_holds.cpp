/*
 * Holds are staging markers on chunk cache entries: one function sets the marker and adds the
 * sealed bytes, the other goes through the staged names and takes off the markers no longer
 * needed. Both find the cache through holding_cache, so a spare not attached yet serves too.
 * Neither changes the open disk.
 */
#include "borrowed_chunk_holds.hpp"

#include <string>
#include <unordered_set>
#include <velmora/state/chunk_cache.hpp>
#include <velmora/state/hex_text.hpp>

#include "chunk_keeping.hpp"

namespace velmora::engine {

void hold_borrowed_chunk(const state::OpenDisk& disk, const storage::SealedChunk& sealed) {
    if (!state::placed_elsewhere(disk, sealed.id)) return;
    const std::optional<state::ChunkCache> holder = holding_cache(disk);
    // A spare cache's folders come with its first chunk.
    if (!holder || (!disk.chunk_cache && !state::open_chunk_cache(holder->dir, holder->budget)))
        return;
    const state::ChunkCache& cache = *holder;
    // Marked before the entry is looked for, so that no eviction comes between the two.
    state::mark_staged(cache, sealed.id);
    if (state::cache_contains(cache, sealed.id)) return;
    // A failed put takes the marker back, so that none stands for bytes that are not there.
    if (!state::cache_put(cache, sealed.id, sealed.ciphertext))
        state::unmark_staged(cache, sealed.id);
}

void release_confirmed_holds(const state::OpenDisk& disk) {
    const std::optional<state::ChunkCache> holder = holding_cache(disk);
    if (!holder) return;
    // cache_for_failed_uploads turns stage_through_cache off when it attaches a spare, so an
    // attached spare still counts as one here.
    const bool spare = !disk.chunk_cache || !disk.stage_through_cache;
    std::unordered_set<Hash> queued(disk.chunks_to_unstage.begin(), disk.chunks_to_unstage.end());
    queued.insert(disk.placements_since_seal.begin(), disk.placements_since_seal.end());
    for (const std::string& name : state::list_staged(*holder)) {
        const std::optional<Hash> id = state::parse_hash_hex(name);
        // A staged chunk without a placement still waits for its upload, so its marker must stay.
        if (!id || !disk.placement.contains(*id) || queued.contains(*id)) continue;
        state::unmark_staged(*holder, *id);
        if (spare && !state::is_pinned(*holder, *id)) state::drop_staged_copy(*holder, *id);
    }
}

}  // namespace velmora::engine
