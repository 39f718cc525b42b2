/*
 * Gives files back the chunks that another device released, from the sealed copies in the local
 * cache. It first gathers the affected chunks with the paths naming them, then looks for a copy of
 * each that opens, and uploads those found as one batch. Placed chunks enter the target table;
 * after a failed upload the copies are marked as staged instead. Paths whose chunks have no usable
 * copy are reported, and the rest still goes ahead.
 */
#include "released_chunk_recovery.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <velmora/engine/chunk_upload_streams.hpp>
#include <velmora/engine/upload_context.hpp>
#include <velmora/state/chunk_cache.hpp>
#include <velmora/state/secret_wipe.hpp>
#include <velmora/state/snapshot_tree.hpp>
#include <velmora/storage/chunk_seal.hpp>
#include <velmora/storage/storage_diag_sink.hpp>

#include "chunk_keeping.hpp"

namespace velmora::engine {

namespace {

// The released chunks the files name, each once, with the paths of the files naming it.
struct Released {
    Released() = default;
    // Not copyable, so that the chunk keys inside are not duplicated and the destructor wipes the
    // ones gathered here.
    Released(const Released&) = delete;
    Released& operator=(const Released&) = delete;
    ~Released() {
        for (auto& [id, named] : chunks) state::wipe(named.chunk.key);
    }

    struct Named {
        storage::ChunkRef chunk;
        std::set<std::string> paths;
    };
    // Keyed by chunk id, so content shared between files is looked up and uploaded once.
    std::map<Hash, Named> chunks;
};

void find_released_chunks(const state::FileTable& table, const std::unordered_set<Hash>& released,
                          Released& found) {
    for (const auto& [inode, file] : state::fat_file_paths(table)) {
        const auto node = table.fat_node_by_hash(file.node);
        if (!node) continue;
        for (const storage::ChunkRef& chunk : (*node)->chunks) {
            if (!released.contains(chunk.id)) continue;
            // The first file to name a chunk supplies its reference; later ones add their path.
            // Two files sharing a chunk make one entry with two paths.
            auto [named, added] = found.chunks.try_emplace(chunk.id);
            if (added) named->second.chunk = chunk;
            named->second.paths.insert(file.path);
        }
    }
}

void report_lost(const std::set<std::string>& paths) {
    for (const std::string& path : paths) storage::diag_sink_emit(released_content(path).message());
}

}  // namespace

state::CoreError released_content(const std::string& path) {
    return state::CoreError::other("contenuto di \"" + path +
                                   "\" non più disponibile: un altro dispositivo ne ha liberato "
                                   "i dati e la cache locale non li conserva");
}

// Opening is only a test: what comes back is the sealed bytes, ready to be uploaded as they are.
// None means no cache, no copy, or a copy that fails to open with the key, commitment and nonce of
// `chunk`.
std::optional<std::vector<std::uint8_t>> held_copy(const state::OpenDisk& disk,
                                                   const storage::ChunkRef& chunk) {
    const std::optional<state::ChunkCache> holder = holding_cache(disk);
    if (!holder) return std::nullopt;
    auto sealed = state::cache_read_and_touch(*holder, chunk.id);
    if (!sealed) return std::nullopt;
    const crypto::SymKey key =
        storage::chunk_ref_key(chunk, disk.root_key->view(), disk.chunk_keys_masked);
    if (!storage::open_chunk(key, *sealed, chunk.commitment, chunk.nonce)) return std::nullopt;
    return sealed;
}

Task<void> recover_released_chunks(state::OpenDisk& disk, const state::FileTable& table,
                                   const std::unordered_set<Hash>& released,
                                   state::PlacementTable& target) {
    if (released.empty()) co_return;
    Released found;
    find_released_chunks(table, released, found);
    std::vector<NewChunk> copies;
    // A set of paths, so a file that lost three chunks is reported once.
    std::set<std::string> lost;
    for (const auto& [id, named] : found.chunks) {
        auto copy = held_copy(disk, named.chunk);
        if (!copy) {
            // One missing chunk makes each file naming it incomplete, but the file's other chunks
            // are still recovered.
            lost.insert(named.paths.begin(), named.paths.end());
            continue;
        }
        copies.push_back(
            NewChunk{id, std::make_shared<const std::vector<std::uint8_t>>(std::move(*copy))});
    }
    // Reported before the upload, so the lines appear whatever becomes of it.
    report_lost(lost);
    if (!copies.empty()) {
        auto placed = co_await upload_new_chunks(copies, clone_upload_context(disk));
        if (placed) {
            // The three updates go together: the target gets the placement, and the disk notes the
            // id both as placed since the last seal and as placed since the last stored state. The
            // restore check relies on the latter to count the chunk as held.
            for (auto& [id, entry] : *placed) {
                target.insert_or_assign(id, std::move(entry));
                disk.placements_since_seal.push_back(id);
                disk.placed_since_stored.insert(id);
            }
        } else {
            // Unplaced in the placements the disk goes on with, a staged copy waits for the drain.
            const std::shared_ptr<const state::ChunkCache> cache = cache_for_failed_uploads(disk);
            // The failure covers the whole batch, so every copy is staged, and the error is noted
            // on the disk instead of being returned.
            for (const NewChunk& copy : copies) state::mark_staged(*cache, copy.id);
            note_kept_after_failure(disk,
                                    state::CoreError::from_storage(std::move(placed.error())));
        }
    }
}

}  // namespace velmora::engine
