#include "chunk_recovery.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <velmora/crypto/hashing.hpp>
#include <velmora/engine/orphan_scan.hpp>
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

Task<std::optional<OrphanObject>> read_orphan(const state::BackendList& backends,
                                              const std::string& key) {
    for (const auto& backend : backends) {
        auto bytes = co_await backend->get(key);
        if (bytes) co_return OrphanObject{std::move(*bytes), backend->id()};
    }
    co_return std::nullopt;
}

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

std::vector<MissingChunk> missing_chunks(const state::OpenDisk& disk) {
    std::vector<MissingChunk> missing;
    std::unordered_map<Hash, std::size_t> position;
    for (storage::ChunkRef& chunk : state::collect_unplaced_chunk_refs(disk)) {
        position.emplace(chunk.id, missing.size());
        missing.push_back({.chunk = std::move(chunk), .paths = {}});
    }
    if (missing.empty()) return missing;
    for (const auto& [inode, file] : state::fat_file_paths(disk.fat)) {
        const auto node = disk.fat.fat_node_by_hash(file.node);
        if (!node) continue;
        for (const storage::ChunkRef& chunk : (*node)->chunks) {
            const auto found = position.find(chunk.id);
            if (found != position.end()) missing[found->second].paths.push_back(file.path);
        }
    }
    return missing;
}

Task<std::expected<std::uint64_t, state::CoreError>> recover_from_orphans(
    state::OpenDisk& disk, std::vector<MissingChunk>& missing) {
    if (disk.data_count != 1 || disk.parity_count != 0 || missing.empty()) co_return 0;
    const auto orphans = co_await engine::scan_orphans(disk);
    if (!orphans) co_return std::unexpected(orphans.error());
    std::uint64_t recovered = 0;
    for (const std::string& key : *orphans) {
        if (missing.empty()) break;
        const auto object = co_await read_orphan(disk.backends, key);
        if (!object) continue;
        const auto match = std::ranges::find_if(missing, [&](const MissingChunk& entry) {
            return entry.chunk.ct_len == object->bytes.size() &&
                   engine::chunk_opens(disk, entry.chunk, object->bytes);
        });
        if (match == missing.end()) continue;
        state::record_upload_placements(
            disk, {{match->chunk.id, whole_chunk_placement(disk, match->chunk, *object, key)}});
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
    std::ranges::sort(paths);
    const auto repeated = std::ranges::unique(paths);
    paths.erase(repeated.begin(), repeated.end());
    return paths;
}

}  // namespace velmora::commands
