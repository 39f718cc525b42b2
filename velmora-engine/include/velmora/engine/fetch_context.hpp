#pragma once
// FetchContext: what loading a chunk needs of its open disk, copied under the disk's lock so
// that chunks load after it is released: the back ends that hold the fragments, shared handles
// of the caches (opened plaintexts, and the local chunk cache when the disk has one), of the
// root key that opens the chunks and of the authorisation-revoked flag a revoked fetch sets,
// whether the recorded chunk keys are masked, and the sequential reader the chunks are loaded
// for, whose share of the plaintext cache they are kept in (plain_chunk_cache.hpp).
//
// A value; its shared handles may be used from any thread (each guards itself).

#include <atomic>
#include <cstdint>
#include <memory>
#include <velmora/crypto/locked_key.hpp>
#include <velmora/state/chunk_cache.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/state/plain_chunk_cache.hpp>

namespace velmora::engine {

struct FetchContext {
    state::BackendList backends;  // in the disk's order
    std::uint8_t data_count = 0;
    std::uint8_t parity_count = 0;
    std::shared_ptr<state::PlainChunkCache> plain_cache;
    std::shared_ptr<const crypto::LockedKey> root_key;
    std::shared_ptr<std::atomic<bool>> auth_revoked;
    std::shared_ptr<const state::ChunkCache> chunk_cache;  // null without one
    bool keep_fetched = false;  // fetched chunks go into the chunk cache (not a spare one)
    bool keys_masked = false;
    state::SequentialReader sequential_reader = state::kNoSequentialReader;
};

// Runs under the disk's lock; cannot fail.
[[nodiscard]] FetchContext fetch_context(const state::OpenDisk& disk);

}  // namespace velmora::engine
