#pragma once
// The state witness: a small sealed record beside a disk's full state that names that state
// (the content hash of its sealed bytes and its journal generation), so that whoever knows the
// state can tell it is still the stored one by reading the witness in place of the state, on a
// record store that gives no version tag.
//
// It lives under the disk's journal prefix (state_witness_key, disk_object_keys.hpp), at a name
// no journal entry takes and no replay reads, so that every full state written over it removes
// it together with the journal it supersedes: the writes of builds that know nothing of it as
// well. On such a store this build also removes it before it writes any full state and puts
// the new state's witness after (engine/sealed_record_store.hpp), so a witness that names a
// state is only ever found while that state is the stored one, unless a build without
// witnesses wrote another state and failed to remove its journal. A store that gives tags
// never holds one.
//
// Sealed under the disk's state key (disk_keys.hpp) with the nonce derived from the plaintext,
// like the full state, so the same state always gives the same bytes. Associated data
// "velmora-disk-witness-v1" "VLMR" 1; plaintext the 32-byte hash followed by the generation as
// u64 little-endian. Opening fails with Format (container header), Serialization (blob or
// plaintext) or Crypto (another key or disk, a damaged byte). Pure.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>
#include <velmora/crypto/key_types.hpp>
#include <velmora/crypto/locked_key.hpp>
#include <velmora/state/core_error.hpp>

namespace velmora::state {

inline constexpr std::uint16_t kStateWitnessVersion = 1;

struct StateWitness {
    crypto::Digest state_hash{};  // content_hash of the sealed full state
    std::uint64_t generation = 0;

    bool operator==(const StateWitness&) const = default;
};

[[nodiscard]] std::vector<std::uint8_t> seal_state_witness(const StateWitness& witness,
                                                           const crypto::LockedKey& state_key);

[[nodiscard]] std::expected<StateWitness, CoreError> open_state_witness(
    std::span<const std::uint8_t> bytes, const crypto::LockedKey& state_key);

}  // namespace velmora::state
