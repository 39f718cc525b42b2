#pragma once
// The look every save of a full state takes once its store has answered: a release that another
// device stored after this one's follow (state/release_record.hpp) is overwritten by that store,
// which names again the placements the release took away while their fragments go. Looked for
// before the store's answer is committed, while this device still holds its copies of the
// chunks: the placements the record names leave the disk, the files naming them get those
// copies back (released_chunk_recovery.hpp: uploaded anew, or staged for the drain) and a full
// state is due, which the saver stores at once.
//
// store_may_overtake_release is the look's free part: only a full state the store took, on a
// disk that follows a state some device stored, can have gone over a release.
// take_back_overtaken_releases reads the release record (one read of the record store) and
// answers whether any placement left; a record that cannot be read answers false. Both with the
// disk's lock held.

#include <velmora/state/open_disk.hpp>
#include <velmora/state/seal_outcome.hpp>
#include <velmora/types/task.hpp>

namespace velmora::engine {

[[nodiscard]] bool store_may_overtake_release(const state::OpenDisk& disk,
                                              const state::SealOutcome& outcome,
                                              const state::StoreResult& stored);

[[nodiscard]] Task<bool> take_back_overtaken_releases(state::OpenDisk& disk);

}  // namespace velmora::engine
