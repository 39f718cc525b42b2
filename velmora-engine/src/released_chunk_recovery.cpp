#include "released_chunk_recovery.hpp"

#include <string>
#include <unordered_set>
#include <velmora/engine/chunk_upload_streams.hpp>
#include <velmora/engine/upload_context.hpp>
#include <velmora/state/chunk_cache.hpp>
#include <velmora/state/secret_wipe.hpp>
#include <velmora/storage/chunk_seal.hpp>

#include "chunk_keeping.hpp"

namespace velmora::engine {

namespace {

state::CoreError released_content(const std::string& path) {
    return state::CoreError::other("contenuto di \"" + path +
                                   "\" non più disponibile: un altro dispositivo ne ha liberato "
                                   "i dati e la cache locale non li conserva");
}

struct Released {
    Released() = default;
    Released(const Released&) = delete;
    Released& operator=(const Released&) = delete;
    ~Released() {
        for (storage::ChunkRef& chunk : chunks) state::wipe(chunk.key);
    }

    std::vector<storage::ChunkRef> chunks;
    std::string first_path;  // a file that names the first of them
};

// The chunks this device held placed that the newer state lacks, named by an own file.
void find_released_chunks(const state::OpenDisk& disk, const state::FilePathMap& own_files,
                          const state::OpenDisk& newer, Released& released) {
    std::unordered_set<Hash> seen;
    for (const auto& [inode, file] : own_files) {
        const auto node = disk.fat.fat_node_by_hash(file.node);
        if (!node) continue;
        for (const storage::ChunkRef& chunk : (*node)->chunks) {
            if (newer.placement.contains(chunk.id) || !disk.placement.contains(chunk.id)) continue;
            if (!seen.insert(chunk.id).second) continue;
            if (released.chunks.empty()) released.first_path = file.path;
            released.chunks.push_back(chunk);
        }
    }
}

// Whether the cached copy opens as the file names the chunk: a damaged copy must not stand
// for the only one.
bool opens_as_named(const state::OpenDisk& disk, const storage::ChunkRef& chunk,
                    std::span<const std::uint8_t> sealed) {
    const crypto::SymKey key =
        storage::chunk_ref_key(chunk, disk.root_key->view(), disk.chunk_keys_masked);
    return storage::open_chunk(key, sealed, chunk.commitment, chunk.nonce).has_value();
}

std::expected<std::vector<NewChunk>, state::CoreError> cached_copies(const state::OpenDisk& disk,
                                                                     const Released& released) {
    if (!disk.chunk_cache) return std::unexpected(released_content(released.first_path));
    std::vector<NewChunk> copies;
    for (const storage::ChunkRef& chunk : released.chunks) {
        auto sealed = state::cache_read_and_touch(*disk.chunk_cache, chunk.id);
        if (!sealed || !opens_as_named(disk, chunk, *sealed))
            return std::unexpected(released_content(released.first_path));
        copies.push_back(NewChunk{
            chunk.id, std::make_shared<const std::vector<std::uint8_t>>(std::move(*sealed))});
    }
    return copies;
}

}  // namespace

Task<std::expected<void, state::CoreError>> recover_released_chunks(
    state::OpenDisk& disk, const state::FilePathMap& own_files, state::OpenDisk& newer) {
    Released released;
    find_released_chunks(disk, own_files, newer, released);
    if (released.chunks.empty()) co_return std::expected<void, state::CoreError>{};
    auto copies = cached_copies(disk, released);
    if (!copies) co_return std::unexpected(std::move(copies.error()));
    auto placed = co_await upload_new_chunks(*copies, clone_upload_context(disk));
    if (placed) {
        for (auto& [id, entry] : *placed) {
            newer.placement.insert_or_assign(id, std::move(entry));
            disk.placements_since_seal.push_back(id);
            disk.placed_since_stored.insert(id);
        }
        co_return std::expected<void, state::CoreError>{};
    }
    // Unplaced in the state followed, a staged copy waits for the drain.
    for (const NewChunk& copy : *copies) state::mark_staged(*disk.chunk_cache, copy.id);
    note_kept_after_failure(disk, state::CoreError::from_storage(std::move(placed.error())));
    co_return std::expected<void, state::CoreError>{};
}

}  // namespace velmora::engine
