#include <tuple>
#include <velmora/crypto/committed_aead.hpp>
#include <velmora/crypto/container.hpp>
#include <velmora/crypto/hashing.hpp>
#include <velmora/crypto/labels.hpp>
#include <velmora/state/state_witness.hpp>
#include <velmora/types/codec.hpp>

namespace velmora::state {
namespace {

using WitnessFields = std::tuple<crypto::Digest, std::uint64_t>;

// Bound to the header's version: a witness whose header was changed fails to authenticate.
std::vector<std::uint8_t> witness_aad(std::uint16_t version) {
    return crypto::build_sealed_aad(crypto::labels::kDiskStateWitness, version);
}

}  // namespace

std::vector<std::uint8_t> seal_state_witness(const StateWitness& witness,
                                             const crypto::LockedKey& state_key) {
    const std::vector<std::uint8_t> plaintext =
        encode_record(WitnessFields{witness.state_hash, witness.generation});
    const crypto::SealedBlob blob =
        crypto::aead_seal_committed(state_key.view(), crypto::content_nonce(plaintext),
                                    witness_aad(kStateWitnessVersion), plaintext);
    return crypto::encode_sealed_blob(kStateWitnessVersion, blob);
}

std::expected<StateWitness, CoreError> open_state_witness(std::span<const std::uint8_t> bytes,
                                                          const crypto::LockedKey& state_key) {
    const auto parsed = crypto::parse_sealed_header(bytes);
    if (!parsed) return std::unexpected(CoreError::from_header(parsed.error()));
    const auto blob = crypto::visit_sealed_blob(parsed->body);
    if (!blob) return std::unexpected(CoreError::from_encoding(blob.error()));
    const auto plaintext =
        crypto::aead_open_committed(state_key.view(), *blob, witness_aad(parsed->version));
    if (!plaintext) return std::unexpected(CoreError::from_crypto(plaintext.error()));
    const auto fields = decode_record<WitnessFields>(*plaintext);
    if (!fields) return std::unexpected(CoreError::from_encoding(fields.error()));
    return StateWitness{.state_hash = std::get<0>(*fields), .generation = std::get<1>(*fields)};
}

}  // namespace velmora::state
