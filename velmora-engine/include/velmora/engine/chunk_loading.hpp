#pragma once
// Loading one chunk's plaintext: from the memory cache of opened chunks, or from the load of
// it already in flight there; else its sealed bytes from the local chunk cache, or rebuilt
// from its fragments on the storages (and then kept in the chunk cache); then opened under its
// key (unmasked when the disk masks chunk keys), and the plaintext kept in the memory cache.
// The plaintext comes as the shared buffer the memory cache keeps. A chunk staged for upload
// loads from the chunk cache without any placement.
//
// Failures, as CoreError:
// - neither cache holds the chunk and it has no placement: ChunkMissing;
// - the fragment fetch failed: Storage with that error unchanged; when it was AuthRevoked, or
//   too few fragments came because a read was refused so, the disk's authorisation-revoked
//   flag is set first;
// - a rebuild from the fragments that does not open is tried again with the fragments not used
//   yet; when neither opens: Storage with FragmentsUnavailable;
// - a cached copy that does not open is removed and the chunk rebuilt from its fragments, then
//   cached again (its pin and staging markers stand throughout); a chunk without placement has
//   no other copy, so its cached one stays and the load fails with Storage carrying the opening
//   error.
// A chunk cache that cannot be written does not fail a load.
//
// load_chunk reads the open disk while its caller keeps it from changing; load_planned_chunk
// touches nothing of the disk but the shared handles of its context, so it runs outside the
// disk's lock. Both borrow their arguments until they complete.

#include <optional>
#include <velmora/engine/fetch_context.hpp>
#include <velmora/state/open_disk.hpp>
#include <velmora/state/plain_chunk_cache.hpp>
#include <velmora/storage/chunk_ref.hpp>
#include <velmora/storage/placement_entry.hpp>
#include <velmora/types/task.hpp>

namespace velmora::engine {

[[nodiscard]] Task<state::ChunkLoad> load_chunk(const state::OpenDisk& disk,
                                                const storage::ChunkRef& chunk);

[[nodiscard]] Task<state::ChunkLoad> load_planned_chunk(
    const FetchContext& context, const storage::ChunkRef& chunk,
    const std::optional<storage::PlacementEntry>& placement);

}  // namespace velmora::engine
