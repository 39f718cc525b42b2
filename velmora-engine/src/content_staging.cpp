#include <algorithm>
#include <velmora/engine/content_staging.hpp>
#include <velmora/state/chunk_cache.hpp>
#include <velmora/state/chunk_stream_limit.hpp>
#include <velmora/types/bounded_stream.hpp>

#include "borrowed_chunk_holds.hpp"
#include "chunk_keeping.hpp"
#include "chunk_key_wipe.hpp"

namespace velmora::engine {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Pieces sealed and held at once by one round of a pass: bounds the write's memory to a window
// of sealed chunks, whatever the file's size.
constexpr std::size_t kPiecesPerRound = 64;

enum class Keeping : std::uint8_t { Stage, Upload };

// What a pass over the whole content gives: every piece's reference, and the placements of the
// chunks it uploaded (none when it staged).
struct KeptContent {
    std::vector<storage::ChunkRef> refs;
    std::vector<state::PlacedChunk> placed;
};

// Owns its copy of the piece: a dropped task may outlive the write.
Task<SealedPiece> seal_piece(Bytes piece, std::shared_ptr<const crypto::LockedKey> key) {
    SealedPiece sealed{.length = piece.size(),
                       .chunk = shared_sealed(storage::seal_chunk(key->view(), piece))};
    co_return sealed;
}

Task<std::expected<void, state::CoreError>> stage_new_chunks(
    std::shared_ptr<const state::ChunkCache> cache, std::vector<NewChunk> chunks, bool pinned) {
    using Staged = std::expected<void, state::CoreError>;
    std::optional<state::CoreError> failure;
    std::size_t next = 0;
    co_await stream_as_completed<Staged>(
        [&]() -> std::optional<Task<Staged>> {
            if (next == chunks.size()) return std::nullopt;
            return stage_chunk(cache, std::move(chunks[next++]), pinned);
        },
        state::kChunksInFlight,
        [&](Staged staged) {
            if (staged) return true;
            failure = std::move(staged.error());
            return false;
        });
    if (failure) co_return std::unexpected(std::move(*failure));
    co_return Staged{};
}

// Uploads the chunks; when the previous content was pinned, caches a copy of each too (its pin
// follows once the whole content is uploaded).
Task<std::expected<std::vector<state::PlacedChunk>, state::CoreError>> upload_and_cache(
    const state::OpenDisk& disk, std::vector<NewChunk> chunks, bool pinned) {
    const bool cached = pinned && disk.chunk_cache;
    std::vector<NewChunk> copies = cached ? chunks : std::vector<NewChunk>{};
    auto placed = co_await upload_new_chunks(std::move(chunks), clone_upload_context(disk));
    if (!placed)
        co_return std::unexpected(state::CoreError::from_storage(std::move(placed.error())));
    for (const NewChunk& chunk : copies)
        (void)state::cache_put(*disk.chunk_cache, chunk.id, *chunk.sealed);
    co_return std::move(*placed);
}

// One pass over the content, a round of pieces at a time: seal, take the references, keep the
// new chunks as `keeping` says. The first failure ends the pass.
Task<std::expected<KeptContent, state::CoreError>> keep_content(
    const state::OpenDisk& disk, std::span<const std::uint8_t> content,
    std::span<const storage::CutPoint> cuts, Keeping keeping, bool pinned) {
    KeptContent kept;
    kept.refs.reserve(cuts.size());
    std::unordered_set<Hash> taken;
    std::optional<state::CoreError> failure;
    for (std::size_t start = 0; start < cuts.size() && !failure; start += kPiecesPerRound) {
        const auto round = cuts.subspan(start, std::min(kPiecesPerRound, cuts.size() - start));
        const std::vector<SealedPiece> pieces =
            co_await seal_content_chunks(round, content, disk.root_key);
        std::ranges::move(chunk_refs_of(pieces, disk.root_key->view(), disk.chunk_keys_masked),
                          std::back_inserter(kept.refs));
        for (const SealedPiece& piece : pieces) hold_borrowed_chunk(disk, *piece.chunk);
        std::vector<NewChunk> chunks = new_chunks_of(pieces, disk.placement.entries(), taken);
        if (keeping == Keeping::Stage) {
            auto staged = co_await stage_new_chunks(disk.chunk_cache, std::move(chunks), pinned);
            if (!staged) failure = std::move(staged.error());
            continue;
        }
        auto placed = co_await upload_and_cache(disk, std::move(chunks), pinned);
        if (!placed) {
            failure = std::move(placed.error());
            continue;
        }
        std::ranges::move(*placed, std::back_inserter(kept.placed));
    }
    if (!failure) co_return kept;
    wipe_chunk_keys(kept.refs);
    co_return std::unexpected(std::move(*failure));
}

// Staging first, falling back to uploading at once when staging fails. A chunk staged before
// the failure is released by the commit that stores its placement.
Task<std::expected<KeptContent, state::CoreError>> stage_or_upload(
    state::OpenDisk& disk, std::span<const std::uint8_t> content,
    std::span<const storage::CutPoint> cuts, bool pinned) {
    auto staged = co_await keep_content(disk, content, cuts, Keeping::Stage, pinned);
    if (staged) co_return staged;
    auto uploaded = co_await keep_content(disk, content, cuts, Keeping::Upload, pinned);
    if (!uploaded) co_return uploaded;
    for (const auto& [id, entry] : uploaded->placed) disk.chunks_to_unstage.push_back(id);
    record_uploads(disk, std::exchange(uploaded->placed, {}), pinned);
    co_return uploaded;
}

// Uploading at once; when that fails, whatever the reason, staging in the chunk cache (a spare
// one made now when the disk has no other), so that what was written waits there for the drain.
Task<std::expected<KeptContent, state::CoreError>> upload_or_stage(
    state::OpenDisk& disk, std::span<const std::uint8_t> content,
    std::span<const storage::CutPoint> cuts, bool pinned) {
    auto uploaded = co_await keep_content(disk, content, cuts, Keeping::Upload, pinned);
    if (uploaded) {
        record_uploads(disk, std::exchange(uploaded->placed, {}), pinned);
        co_return uploaded;
    }
    if (!cache_for_failed_uploads(disk)) {
        note_upload_failure(disk, uploaded.error());
        co_return uploaded;
    }
    auto staged = co_await keep_content(disk, content, cuts, Keeping::Stage, pinned);
    if (staged) {
        note_kept_after_failure(disk, uploaded.error());
    } else if (!is_offline(uploaded.error())) {
        co_return uploaded;
    }
    co_return staged;
}

// A disk with a chunk cache stages while offline or writing back; any other uploads at once.
Task<std::expected<KeptContent, state::CoreError>> keep_new_chunks(
    state::OpenDisk& disk, std::span<const std::uint8_t> content,
    std::span<const storage::CutPoint> cuts, bool pinned) {
    if (disk.chunk_cache && (disk.offline || disk.stage_through_cache)) {
        co_return co_await stage_or_upload(disk, content, cuts, pinned);
    }
    co_return co_await upload_or_stage(disk, content, cuts, pinned);
}

}  // namespace

Task<std::vector<SealedPiece>> seal_content_chunks(std::span<const storage::CutPoint> cuts,
                                                   std::span<const std::uint8_t> content,
                                                   std::shared_ptr<const crypto::LockedKey> key) {
    std::vector<SealedPiece> pieces;
    pieces.reserve(cuts.size());
    std::size_t next = 0;
    co_await stream_in_order<SealedPiece>(
        [&]() -> std::optional<Task<SealedPiece>> {
            if (next == cuts.size()) return std::nullopt;
            const auto piece = content.subspan(cuts[next].offset, cuts[next].length);
            ++next;
            return seal_piece(Bytes(piece.begin(), piece.end()), key);
        },
        state::kChunksInFlight,
        [&](SealedPiece piece) {
            pieces.push_back(std::move(piece));
            return true;
        });
    co_return pieces;
}

std::vector<storage::ChunkRef> chunk_refs_of(std::span<const SealedPiece> pieces,
                                             crypto::KeyView key, bool masked) {
    std::vector<storage::ChunkRef> refs;
    refs.reserve(pieces.size());
    for (const SealedPiece& piece : pieces) {
        refs.push_back(storage::make_chunk_ref(piece.length, *piece.chunk, key, masked));
    }
    return refs;
}

std::vector<NewChunk> new_chunks_of(std::span<const SealedPiece> pieces,
                                    const state::PlacementMap& placement,
                                    std::unordered_set<Hash>& taken) {
    std::vector<NewChunk> chunks;
    for (const SealedPiece& piece : pieces) {
        const Hash& id = piece.chunk->id;
        if (placement.contains(id) || !taken.insert(id).second) continue;
        chunks.push_back(NewChunk{id, {piece.chunk, &piece.chunk->ciphertext}});
    }
    return chunks;
}

Task<std::expected<void, state::CoreError>> stage_streamed_content(
    state::OpenDisk& disk, std::string_view path, ContentStream& stream,
    std::span<const std::uint8_t> ending, bool completo) {
    if (auto settled = co_await stream.settle(disk); !settled) {
        co_return std::unexpected(std::move(settled.error()));
    }
    const std::vector<storage::CutPoint> cuts = storage::chunk_cut_points(ending, stream.params());
    auto kept = co_await keep_new_chunks(disk, ending, cuts, stream.pinned());
    if (!kept) co_return std::unexpected(std::move(kept.error()));
    std::vector<storage::ChunkRef> refs = stream.refs();
    std::ranges::move(kept->refs, std::back_inserter(refs));
    wipe_chunk_keys(kept->refs);
    const auto recorded =
        disk.fat.fat_update_node(path, state::FileNode{.chunks = std::move(refs),
                                                       .size = stream.end() + ending.size(),
                                                       .completo = completo});
    if (!recorded) co_return std::unexpected(state::CoreError::from_fat(recorded.error()));
    co_return std::expected<void, state::CoreError>{};
}

std::expected<void, state::CoreError> stage_empty_file(state::OpenDisk& disk,
                                                       std::string_view path) {
    const auto recorded = disk.fat.fat_update_node(path, state::FileNode{});
    if (!recorded) return std::unexpected(state::CoreError::from_fat(recorded.error()));
    return {};
}

Task<std::expected<void, state::CoreError>> stage_file_content(
    state::OpenDisk& disk, std::string_view path, std::span<const std::uint8_t> content,
    bool completo) {
    const std::vector<storage::CutPoint> cuts =
        storage::chunk_cut_points(content, state::chunker_params(disk));
    const bool pinned = predecessor_pinned(disk, path);
    auto kept = co_await keep_new_chunks(disk, content, cuts, pinned);
    if (!kept) co_return std::unexpected(std::move(kept.error()));
    const auto recorded = disk.fat.fat_update_node(
        path, state::FileNode{
                  .chunks = std::move(kept->refs), .size = content.size(), .completo = completo});
    if (!recorded) co_return std::unexpected(state::CoreError::from_fat(recorded.error()));
    co_return std::expected<void, state::CoreError>{};
}

}  // namespace velmora::engine
