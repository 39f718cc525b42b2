/*
 * Seals a state hash and its generation into a labelled record under the state key, and opens such
 * a record again. Both directions share one tuple type, whose field order is the encoded order,
 * and one label.
 */
#include <tuple>
#include <velmora/crypto/labels.hpp>
#include <velmora/state/state_witness.hpp>
#include <velmora/types/codec.hpp>

#include "labelled_record_seal.hpp"

namespace velmora::state {
namespace {

using WitnessFields = std::tuple<crypto::Digest, std::uint64_t>;

}  // namespace

std::vector<std::uint8_t> seal_state_witness(const StateWitness& witness,
                                             const crypto::LockedKey& state_key) {
    // Changing the order or types of the tuple's fields changes the encoding, so records already
    // sealed would be misread or refused.
    return seal_labelled_record(
        crypto::labels::kDiskStateWitness, kStateWitnessVersion,
        encode_record(WitnessFields{witness.state_hash, witness.generation}), state_key);
}

std::expected<StateWitness, CoreError> open_state_witness(std::span<const std::uint8_t> bytes,
                                                          const crypto::LockedKey& state_key) {
    const auto plaintext =
        open_labelled_record(crypto::labels::kDiskStateWitness, bytes, state_key);
    // A failure to open is passed on as it is; a failure to decode the opened bytes becomes an
    // encoding error.
    if (!plaintext) return std::unexpected(plaintext.error());
    const auto fields = decode_record<WitnessFields>(*plaintext);
    if (!fields) return std::unexpected(CoreError::from_encoding(fields.error()));
    return StateWitness{.state_hash = std::get<0>(*fields), .generation = std::get<1>(*fields)};
}

}  // namespace velmora::state
