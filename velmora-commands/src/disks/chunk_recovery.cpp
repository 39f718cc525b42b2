/*
 * Finds chunks of a disk whose stored data is missing and restores what it can.
 * restore_placed_chunks rebuilds absent fragments of placed chunks and notes those it cannot
 * rebuild as lost. missing_chunks joins the lost chunks with those that have no placement and adds
 * the files that use them. recover_from_orphans tries to match them with stored objects that no
 * placement refers to, taking each match off the list, and incomplete_files names the files still
 * affected by what is left.
 */
#include "chunk_recovery.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <velmora/crypto/hashing.hpp>
#include <velmora/engine/fragment_repair.hpp>
#include <velmora/engine/read_plan.hpp>
#include <velmora/state/pending_uploads.hpp>
#include <velmora/state/snapshot_tree.hpp>
#include <velmora/state/unplaced_chunks.hpp>

namespace velmora::commands {
namespace {

struct OrphanObject {
    std::vector<std::uint8_t> bytes;
    std::string backend;  // the id of the back end that returned it
};

// Asks the back ends in order and takes the first that returns the object; one that fails is
// simply passed over.
Task<std::optional<OrphanObject>> read_orphan(const state::BackendList& backends,
                                              const std::string& key) {
    for (const auto& backend : backends) {
        auto bytes = co_await backend->get(key);
        if (bytes) co_return OrphanObject{std::move(*bytes), backend->id()};
    }
    co_return std::nullopt;
}

// Describes the object as fragment 0 and the only one, which fits a disk with one data part and no
// parity. The hash is computed from the bytes just read.
storage::PlacementEntry whole_chunk_placement(const state::OpenDisk& disk,
                                              const storage::ChunkRef& chunk,
                                              const OrphanObject& object, const std::string& key) {
    Hash object_hash;
    object_hash.bytes = crypto::content_hash(object.bytes);
    return {.ec = {disk.data_count, disk.parity_count},
            .ct_len = chunk.ct_len,
            .fragments = {{.index = 0,
                           .backend = object.backend,
                           .object_key = key,
                           .frag_hash = object_hash,
                           .locator = std::nullopt}}};
}

}  // namespace

Task<std::expected<PlacedChunkRepairs, state::CoreError>> restore_placed_chunks(
    state::OpenDisk& disk, const engine::DiskObjects& objects) {
    PlacedChunkRepairs repairs;
    std::vector<state::PlacedChunk> restored;
    engine::FragmentPresence presence(disk, objects);
    for (const auto& [id, entry] : disk.placement) {
        const std::vector<bool> present = presence.of(entry);
        if (std::ranges::all_of(present, std::identity{})) continue;
        auto repaired = co_await engine::restore_absent_fragments(disk, entry, present);
        // An error ends the whole pass, and since recording waits for the loop to finish, the
        // chunks rebuilt so far are not recorded.
        if (!repaired) co_return std::unexpected(std::move(repaired.error()));
        // The outer result tells whether the attempt ran, the inner one whether the chunk could be
        // rebuilt.
        if (*repaired) {
            restored.emplace_back(id, std::move(**repaired));
        } else {
            repairs.lost.insert(id);
        }
    }
    repairs.restored = restored.size();
    // Recorded after the loop, so that the placements are not changed while it walks over them.
    state::record_upload_placements(disk, std::move(restored));
    co_return repairs;
}

std::vector<MissingChunk> missing_chunks(const state::OpenDisk& disk,
                                         const std::unordered_set<Hash>& lost) {
    std::vector<MissingChunk> missing;
    // Maps a chunk's id to its index in `missing`, so a chunk shared by several files has one
    // entry with several paths.
    std::unordered_map<Hash, std::size_t> position;
    for (storage::ChunkRef& chunk : state::collect_unplaced_chunk_refs(disk)) {
        position.emplace(chunk.id, missing.size());
        missing.push_back({.chunk = std::move(chunk), .paths = {}});
    }
    if (missing.empty() && lost.empty()) return missing;
    for (const auto& [inode, file] : state::fat_file_paths(disk.fat)) {
        const auto node = disk.fat.fat_node_by_hash(file.node);
        if (!node) continue;
        for (const storage::ChunkRef& chunk : (*node)->chunks) {
            auto found = position.find(chunk.id);
            // A lost chunk enters the list at the first file that uses it; one that no file uses
            // is left out. A file that uses a chunk twice adds its path twice, which
            // incomplete_files later reduces to one.
            if (found == position.end() && lost.contains(chunk.id)) {
                found = position.emplace(chunk.id, missing.size()).first;
                missing.push_back({.chunk = chunk, .paths = {}});
            }
            if (found != position.end()) missing[found->second].paths.push_back(file.path);
        }
    }
    return missing;
}

Task<std::uint64_t> recover_from_orphans(state::OpenDisk& disk, std::vector<MissingChunk>& missing,
                                         const engine::DiskObjects& objects) {
    // With one data part and no parity a stored object is a whole chunk and can be tested alone;
    // under other layouts it would be just a fragment.
    if (disk.data_count != 1 || disk.parity_count != 0 || missing.empty()) co_return 0;
    std::uint64_t recovered = 0;
    for (const std::string& key : engine::orphans_among(disk, objects)) {
        if (missing.empty()) break;
        const auto object = co_await read_orphan(disk.backends, key);
        if (!object) continue;
        const auto match = std::ranges::find_if(missing, [&](const MissingChunk& entry) {
            // The length is compared first, which spares the attempt to open the chunk for objects
            // that cannot match.
            return entry.chunk.ct_len == object->bytes.size() &&
                   engine::chunk_opens(disk, entry.chunk, object->bytes);
        });
        if (match == missing.end()) continue;
        state::record_upload_placements(
            disk, {{match->chunk.id, whole_chunk_placement(disk, match->chunk, *object, key)}});
        // Erased only after recording, since `match` is invalid afterwards. A second copy of the
        // same object then finds no entry to fill.
        missing.erase(match);
        ++recovered;
    }
    co_return recovered;
}

std::vector<std::string> incomplete_files(const std::vector<MissingChunk>& missing) {
    std::vector<std::string> paths;
    for (const MissingChunk& entry : missing) {
        paths.insert(paths.end(), entry.paths.begin(), entry.paths.end());
    }
    // unique drops only neighbouring repeats, so the sort must come first: b, a, b becomes a, b, b
    // and then a, b.
    std::ranges::sort(paths);
    const auto repeated = std::ranges::unique(paths);
    paths.erase(repeated.begin(), repeated.end());
    return paths;
}

}  // namespace velmora::commands
