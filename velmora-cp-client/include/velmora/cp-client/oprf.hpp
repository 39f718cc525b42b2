#pragma once
// The oblivious pseudo-random function of RFC 9497 in its base mode over ristretto255 with
// SHA-512 (suite "ristretto255-SHA512"): the client blinds its input and finalizes the
// server's evaluation; the server evaluates under its key. The blind and the key are secrets.
//
// oprf_blind fails with Internal when the input hashes to the identity, oprf_finalize when
// the evaluated element cannot be unblinded; oprf_derive_key_pair when no key comes out of
// 256 tries (neither happens in practice).

#include <cstdint>
#include <span>
#include <velmora/cp-client/ristretto255.hpp>

namespace velmora::cp_client {

inline constexpr std::size_t kOprfOutputBytes = 64;

struct OprfKeyPair {
    Scalar secret;
    Element public_key;
};

[[nodiscard]] OpaqueResult<Element> oprf_blind(std::span<const std::uint8_t> input,
                                               const Scalar& blind);

[[nodiscard]] OpaqueResult<Element> oprf_blind_evaluate(const Scalar& key, const Element& blinded);

[[nodiscard]] OpaqueResult<SecretBytes<kOprfOutputBytes>> oprf_finalize(
    std::span<const std::uint8_t> input, const Scalar& blind, const Element& evaluated);

// DeriveKeyPair(seed, info) of the suite.
[[nodiscard]] OpaqueResult<OprfKeyPair> oprf_derive_key_pair(std::span<const std::uint8_t> seed,
                                                             std::span<const std::uint8_t> info);

}  // namespace velmora::cp_client
