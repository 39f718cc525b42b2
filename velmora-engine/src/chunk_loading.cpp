#include <string.h>

#include <velmora/engine/chunk_loading.hpp>
#include <velmora/storage/chunk_seal.hpp>
#include <velmora/storage/fragment_transfer.hpp>

namespace velmora::engine {

namespace {

using Bytes = std::vector<std::uint8_t>;

bool refused_as_revoked(const storage::StorageError& error) {
    return error.kind == storage::StorageErrorKind::AuthRevoked ||
           (error.kind == storage::StorageErrorKind::FragmentsUnavailable && error.revoked);
}

// Opens the sealed bytes under the chunk's key; takes them over when handed an rvalue.
template <typename Sealed>
std::expected<Bytes, state::CoreError> open_sealed(const FetchContext& context,
                                                   const storage::ChunkRef& chunk,
                                                   Sealed&& sealed) {
    crypto::SymKey key =
        storage::chunk_ref_key(chunk, context.root_key->view(), context.keys_masked);
    auto plain =
        storage::open_chunk(key, std::forward<Sealed>(sealed), chunk.commitment, chunk.nonce);
    ::explicit_bzero(key.data(), key.size());
    if (!plain) return std::unexpected(state::CoreError::from_storage(std::move(plain.error())));
    return std::move(*plain);
}

// The chunk rebuilt from its fragments and opened; a rebuild that does not open is retried
// with the fragments not used yet. The sealed bytes then go into the chunk cache, where the
// chunk's markers (pin, staging) already stand.
Task<std::expected<Bytes, state::CoreError>> fetch_and_open_fragments(
    const FetchContext& context, const storage::ChunkRef& chunk,
    const storage::PlacementEntry& placement) {
    std::optional<Bytes> plain;
    auto opens = [&](std::span<const std::uint8_t> sealed) {
        auto opened = open_sealed(context, chunk, sealed);
        if (opened) plain = std::move(*opened);
        return opened.has_value();
    };
    auto fetched = co_await storage::get_chunk_fragments(context.backends, placement, opens);
    if (!fetched) {
        if (refused_as_revoked(fetched.error())) context.auth_revoked->store(true);
        co_return std::unexpected(state::CoreError::from_storage(std::move(fetched.error())));
    }
    if (context.keep_fetched) (void)state::cache_put(*context.chunk_cache, chunk.id, *fetched);
    co_return std::move(*plain);
}

// The chunk cache's copy when it opens; else the fragments. A cached copy that does not open is
// dropped for the fragments' rebuild, unless the chunk has no placement: then it is the only
// copy there is, and it stays.
Task<state::ChunkLoad> fetch_and_open(const FetchContext& context, const storage::ChunkRef& chunk,
                                      const std::optional<storage::PlacementEntry>& placement) {
    if (context.chunk_cache) {
        if (auto cached = state::cache_read_and_touch(*context.chunk_cache, chunk.id)) {
            auto plain = open_sealed(context, chunk, std::move(*cached));
            if (plain) co_return state::SharedPlaintext(std::move(*plain));
            if (!placement) co_return std::unexpected(std::move(plain.error()));
            state::cache_remove(*context.chunk_cache, chunk.id);
        }
    }
    if (!placement)
        co_return std::unexpected(state::CoreError(state::CoreError::Kind::ChunkMissing));
    auto plain = co_await fetch_and_open_fragments(context, chunk, *placement);
    if (!plain) co_return std::unexpected(std::move(plain.error()));
    co_return state::SharedPlaintext(std::move(*plain));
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
        chunk.id, [&] { return fetch_and_open(context, chunk, placement); });
}

}  // namespace velmora::engine
