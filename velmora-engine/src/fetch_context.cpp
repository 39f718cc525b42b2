/*
 * Gathers from an open disk what fetching chunks needs, so that the fetching code does not depend
 * on the whole disk.
 */
#include <velmora/engine/fetch_context.hpp>

namespace velmora::engine {

// keep_fetched needs both a chunk cache and stage_through_cache; without a cache it is false.
FetchContext fetch_context(const state::OpenDisk& disk) {
    return FetchContext{.backends = disk.backends,
                        .data_count = disk.data_count,
                        .parity_count = disk.parity_count,
                        .plain_cache = disk.plain_cache,
                        .root_key = disk.root_key,
                        .auth_revoked = disk.auth_revoked,
                        .chunk_cache = disk.chunk_cache,
                        .keep_fetched = disk.chunk_cache && disk.stage_through_cache,
                        .keys_masked = disk.chunk_keys_masked};
}

}  // namespace velmora::engine
