#pragma once
// A write whose chunk the disk already holds placed from a stored state uploads nothing for
// it; another device may have released that chunk meanwhile and deleted its fragments, which
// this device learns only when its next full state follows the newer one. Until then the
// write's sealed copy is held in the chunk cache, marked staged so that eviction leaves it, for
// the follow to take back to the storages (released_chunk_recovery.hpp); a disk without a chunk
// cache holds it in its spare one (chunk_keeping.hpp). A stored full state that
// still places the chunk ends the hold: the copy stays an ordinary cached one, and leaves a
// spare cache, which keeps only what waits.
//
// Both run under the disk's lock; cache failures only leave a chunk unheld.

#include <velmora/state/open_disk.hpp>
#include <velmora/storage/chunk_seal.hpp>

namespace velmora::engine {

void hold_borrowed_chunk(const state::OpenDisk& disk, const storage::SealedChunk& sealed);

// After a full state was stored: the holds of chunks it places end, except for chunks whose
// staged copy a later commit still lets go of.
void release_confirmed_holds(const state::OpenDisk& disk);

}  // namespace velmora::engine
