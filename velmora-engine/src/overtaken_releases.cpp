/*
 * Decides whether storing a full state may have overtaken recorded releases, and takes those
 * releases back from the release record.
 */
#include <velmora/crypto/hashing.hpp>
#include <velmora/engine/overtaken_releases.hpp>

#include "release_record_store.hpp"

namespace velmora::engine {

// All three must hold: the disk already knew a stored state, the outcome is a full write, and the
// store accepted it.
bool store_may_overtake_release(const state::OpenDisk& disk, const state::SealOutcome& outcome,
                                const state::StoreResult& stored) {
    return disk.stored_state_hash != crypto::Digest{} &&
           std::holds_alternative<state::FullStateWrite>(outcome) &&
           stored.kind == state::StoreResult::Kind::Stored;
}

// Without a readable record nothing is taken back and the result is false.
Task<bool> take_back_overtaken_releases(state::OpenDisk& disk) {
    const auto record = co_await read_release_record(disk);
    if (!record) co_return false;
    co_return co_await take_back_recorded_releases(disk, *record);
}

}  // namespace velmora::engine
