#include <string.h>

#include <velmora/engine/chunk_loading.hpp>
#include <velmora/state/plaintext_buffers.hpp>
#include <velmora/storage/chunk_seal.hpp>
#include <velmora/storage/fragment_transfer.hpp>

namespace velmora::engine {

namespace {

bool refused_as_revoked(const storage::StorageError& error) {
    return error.kind == storage::StorageErrorKind::AuthRevoked ||
           (error.kind == storage::StorageErrorKind::FragmentsUnavailable && error.revoked);
}

// What `open` makes of a chunk's sealed bytes under its key, which is wiped afterwards.
template <typename Open>
std::expected<state::SharedPlaintext, state::CoreError> open_with_chunk_key(
    const FetchContext& context, const storage::ChunkRef& chunk, Open open) {
    crypto::SymKey key =
        storage::chunk_ref_key(chunk, context.root_key->view(), context.keys_masked);
    std::expected<storage::OpenedChunk, storage::StorageError> opened = open(key);
    ::explicit_bzero(key.data(), key.size());
    if (!opened) return std::unexpected(state::CoreError::from_storage(std::move(opened.error())));
    return state::SharedPlaintext(std::move(opened->buffer), opened->first);
}

// Opens sealed bytes that stay where they are, into a buffer of their own: one let go of by an
// earlier plaintext when one is kept.
std::expected<state::SharedPlaintext, state::CoreError> open_borrowed(
    const FetchContext& context, const storage::ChunkRef& chunk,
    std::span<const std::uint8_t> sealed) {
    return open_with_chunk_key(context, chunk, [&](crypto::KeyView key) {
        return storage::open_borrowed_chunk(key, sealed, chunk.commitment, chunk.nonce,
                                            state::plaintext_buffers().take(sealed.size()));
    });
}

// The chunk rebuilt from its fragments and opened; a rebuild that does not open is retried
// with the fragments not used yet. The sealed bytes then go into the chunk cache, where the
// chunk's markers (pin, staging) already stand.
Task<state::ChunkLoad> fetch_and_open_fragments(const FetchContext& context,
                                                const storage::ChunkRef& chunk,
                                                const storage::PlacementEntry& placement) {
    std::optional<state::SharedPlaintext> plain;
    auto opens = [&](std::span<const std::uint8_t> sealed) {
        auto opened = open_borrowed(context, chunk, sealed);
        if (!opened) return false;
        plain = std::move(*opened);
        if (context.keep_fetched) (void)state::cache_put(*context.chunk_cache, chunk.id, sealed);
        return true;
    };
    auto fetched = co_await storage::open_chunk_fragments(context.backends, placement, opens);
    if (!fetched) {
        if (refused_as_revoked(fetched.error())) context.auth_revoked->store(true);
        co_return std::unexpected(state::CoreError::from_storage(std::move(fetched.error())));
    }
    co_return std::move(*plain);
}

// The chunk cache's copy when it opens; else the fragments. A cached copy that does not open is
// dropped for the fragments' rebuild, unless the chunk has no placement: then it is the only
// copy there is, and it stays.
Task<state::ChunkLoad> fetch_and_open(const FetchContext& context, const storage::ChunkRef& chunk,
                                      const std::optional<storage::PlacementEntry>& placement) {
    if (context.chunk_cache) {
        if (auto cached = state::cache_read_and_touch(*context.chunk_cache, chunk.id)) {
            auto plain = open_borrowed(context, chunk, *cached);
            if (plain) co_return std::move(*plain);
            if (!placement) co_return std::unexpected(std::move(plain.error()));
            state::cache_remove(*context.chunk_cache, chunk.id);
        }
    }
    if (!placement)
        co_return std::unexpected(state::CoreError(state::CoreError::Kind::ChunkMissing));
    co_return co_await fetch_and_open_fragments(context, chunk, *placement);
}

}  // namespace

Task<state::ChunkLoad> load_chunk(const state::OpenDisk& disk, const storage::ChunkRef& chunk) {
    const FetchContext context = fetch_context(disk);
    co_return co_await load_planned_chunk(context, chunk, state::placement_copy(disk, chunk.id));
}

Task<state::ChunkLoad> load_planned_chunk(const FetchContext& context,
                                          const storage::ChunkRef& chunk,
                                          const std::optional<storage::PlacementEntry>& placement) {
    co_return co_await context.plain_cache->get_or_load(
        chunk.id, [&] { return fetch_and_open(context, chunk, placement); },
        context.sequential_reader);
}

}  // namespace velmora::engine
