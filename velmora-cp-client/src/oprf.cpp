/*
 * Implements the ristretto255 OPRF steps: the client blinds its hashed input, the key holder
 * multiplies the blinded point, and the client removes the blind and hashes the result. The blind
 * given to oprf_finalize must be the one used in oprf_blind, or the output differs.
 */
#include <cassert>
#include <string_view>
#include <velmora/cp-client/hkdf_sha512.hpp>
#include <velmora/cp-client/oprf.hpp>
#include <velmora/types/text_bytes.hpp>

#include "length_prefixed.hpp"

namespace velmora::cp_client {

namespace {

using namespace std::string_view_literals;

// "OPRFV1-" || I2OSP(mode 0, 1) || "-" || suite
constexpr std::string_view kContext = "OPRFV1-\x00-ristretto255-SHA512"sv;

// The context holds a zero byte, which its sv literal keeps; as a plain C string it would end
// there.
SecretBuffer tag(std::string_view prefix) {
    SecretBuffer dst;
    dst.reserve(prefix.size() + kContext.size());
    dst.append(text_bytes(prefix));
    dst.append(text_bytes(kContext));
    return dst;
}

}  // namespace

OpaqueResult<Element> oprf_blind(std::span<const std::uint8_t> input, const Scalar& blind) {
    const Element point = hash_to_group(input, tag("HashToGroup-").span());
    // The identity stays the identity under any blind, so the blinded value would no longer hide
    // the input.
    if (is_identity(point)) return std::unexpected(OpaqueError::Internal);
    return scalar_mult(blind, point);
}

OpaqueResult<Element> oprf_blind_evaluate(const Scalar& key, const Element& blinded) {
    return scalar_mult(key, blinded);
}

OpaqueResult<SecretBytes<kOprfOutputBytes>> oprf_finalize(std::span<const std::uint8_t> input,
                                                          const Scalar& blind,
                                                          const Element& evaluated) {
    const OpaqueResult<Scalar> inverse = scalar_invert(blind);
    if (!inverse) return std::unexpected(inverse.error());
    // The evaluated point is key * blind * P, so multiplying by the inverse of blind leaves key *
    // P.
    const OpaqueResult<Element> unblinded = scalar_mult(*inverse, evaluated);
    if (!unblinded) return std::unexpected(unblinded.error());
    constexpr std::string_view kFinalize = "Finalize";
    SecretBuffer hash_input;
    hash_input.reserve(2 + input.size() + 2 + kElementBytes + kFinalize.size());
    append_with_length(hash_input, input);
    append_with_length(hash_input, *unblinded);
    hash_input.append(text_bytes(kFinalize));
    return sha512(hash_input.span());
}

OpaqueResult<OprfKeyPair> oprf_derive_key_pair(std::span<const std::uint8_t> seed,
                                               std::span<const std::uint8_t> info) {
    SecretBuffer derive_input;
    derive_input.reserve(seed.size() + 2 + info.size() + 1);
    derive_input.append(seed);
    append_with_length(derive_input, info);
    // Reserves the last byte for the counter, which the loop rewrites on each try.
    derive_input.append(std::array<std::uint8_t, 1>{0});
    const SecretBuffer dst = tag("DeriveKeyPair");
    // An unsigned counter can reach 256 and end the loop; a one-byte one would wrap from 255 to 0.
    for (unsigned counter = 0; counter <= 255; ++counter) {
        derive_input.span().back() = static_cast<std::uint8_t>(counter);
        Scalar secret = hash_to_scalar(derive_input.span(), dst.span());
        // A zero key would map every point to the identity, so the next counter is tried.
        if (scalar_is_zero(secret)) continue;
        OpaqueResult<Element> public_key = scalar_mult_base(secret);
        if (!public_key) return std::unexpected(public_key.error());
        return OprfKeyPair{std::move(secret), *public_key};
    }
    return std::unexpected(OpaqueError::Internal);
}

}  // namespace velmora::cp_client
