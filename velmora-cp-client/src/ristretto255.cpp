/*
 * Wraps libsodium's ristretto255 calls in Element and Scalar values and turns their failure codes
 * into OpaqueError. Received bytes become an element through decode_element, while hash_to_group
 * and hash_to_scalar first expand a message and a domain tag to kUniformBytes and then map the
 * result. No state is kept between calls.
 */
#include <sodium.h>

#include <algorithm>
#include <velmora/cp-client/expand_message_xmd.hpp>
#include <velmora/cp-client/ristretto255.hpp>

namespace velmora::cp_client {

bool is_identity(const Element& element) {
    return sodium_is_zero(element.data(), element.size()) == 1;
}

// The size is checked first because the copy fills a fixed array. The identity, encoded as all
// zero bytes, gets its own error, so callers can tell it from an invalid encoding, which ends as
// Internal.
OpaqueResult<Element> decode_element(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != kElementBytes) return std::unexpected(OpaqueError::Internal);
    Element element;
    std::copy(bytes.begin(), bytes.end(), element.begin());
    if (is_identity(element)) return std::unexpected(OpaqueError::IdentityElement);
    if (crypto_core_ristretto255_is_valid_point(element.data()) != 1) {
        return std::unexpected(OpaqueError::Internal);
    }
    return element;
}

OpaqueResult<Element> scalar_mult(const Scalar& scalar, const Element& element) {
    Element product;
    // libsodium also fails when the product is the identity, as with a zero scalar, so a returned
    // product is not the identity.
    if (crypto_scalarmult_ristretto255(product.data(), scalar.data(), element.data()) != 0) {
        return std::unexpected(OpaqueError::Internal);
    }
    return product;
}

OpaqueResult<Element> scalar_mult_base(const Scalar& scalar) {
    Element product;
    if (crypto_scalarmult_ristretto255_base(product.data(), scalar.data()) != 0) {
        return std::unexpected(OpaqueError::Internal);
    }
    return product;
}

OpaqueResult<Scalar> scalar_invert(const Scalar& scalar) {
    Scalar inverse;
    // Zero has no inverse; libsodium reports it with a nonzero code.
    if (crypto_core_ristretto255_scalar_invert(inverse.data(), scalar.data()) != 0) {
        return std::unexpected(OpaqueError::Internal);
    }
    return inverse;
}

bool scalar_is_zero(const Scalar& scalar) {
    return sodium_is_zero(scalar.data(), kScalarBytes) == 1;
}

Scalar random_nonzero_scalar() {
    Scalar scalar;
    // A zero scalar would blind nothing; it is drawn again.
    do {
        crypto_core_ristretto255_scalar_random(scalar.data());
    } while (scalar_is_zero(scalar));
    return scalar;
}

Element element_from_uniform(std::span<const std::uint8_t, kUniformBytes> bytes) {
    Element element;
    crypto_core_ristretto255_from_hash(element.data(), bytes.data());
    return element;
}

Element hash_to_group(std::span<const std::uint8_t> message, std::span<const std::uint8_t> dst) {
    SecretBytes<kUniformBytes> uniform;
    expand_message_xmd_sha512(message, dst, uniform.span());
    return element_from_uniform(uniform.span());
}

Scalar hash_to_scalar(std::span<const std::uint8_t> message, std::span<const std::uint8_t> dst) {
    SecretBytes<kUniformBytes> uniform;
    expand_message_xmd_sha512(message, dst, uniform.span());
    Scalar scalar;
    // Reduces a 64-byte value modulo the group order, which is far smaller, so the result is close
    // to evenly spread.
    crypto_core_ristretto255_scalar_reduce(scalar.data(), uniform.data());
    return scalar;
}

}  // namespace velmora::cp_client
