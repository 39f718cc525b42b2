#pragma once
// The ristretto255 group as OPAQUE uses it, over libsodium: elements travel as 32-byte
// encodings, scalars are secrets below the group order (little-endian).
//
// decode_element refuses the identity (libsodium's own point check accepts it) with
// IdentityElement, and any other bytes that are no canonical encoding with Internal. A product
// that comes out as the identity is Internal too. Nothing here allocates or logs.

#include <array>
#include <cstdint>
#include <span>
#include <velmora/cp-client/opaque_error.hpp>
#include <velmora/cp-client/secret_bytes.hpp>

namespace velmora::cp_client {

inline constexpr std::size_t kElementBytes = 32;
inline constexpr std::size_t kScalarBytes = 32;
inline constexpr std::size_t kUniformBytes = 64;

using Element = std::array<std::uint8_t, kElementBytes>;
using Scalar = SecretBytes<kScalarBytes>;

[[nodiscard]] OpaqueResult<Element> decode_element(std::span<const std::uint8_t> bytes);

[[nodiscard]] OpaqueResult<Element> scalar_mult(const Scalar& scalar, const Element& element);
[[nodiscard]] OpaqueResult<Element> scalar_mult_base(const Scalar& scalar);
[[nodiscard]] OpaqueResult<Scalar> scalar_invert(const Scalar& scalar);
[[nodiscard]] bool scalar_is_zero(const Scalar& scalar);
[[nodiscard]] Scalar random_nonzero_scalar();

// The one-way map of 64 uniform bytes to an element.
[[nodiscard]] Element element_from_uniform(std::span<const std::uint8_t, kUniformBytes> bytes);

// hash_to_ristretto255 and hash_to_scalar with expand_message_xmd(SHA-512) under dst.
[[nodiscard]] Element hash_to_group(std::span<const std::uint8_t> message,
                                    std::span<const std::uint8_t> dst);
[[nodiscard]] Scalar hash_to_scalar(std::span<const std::uint8_t> message,
                                    std::span<const std::uint8_t> dst);

[[nodiscard]] bool is_identity(const Element& element);

}  // namespace velmora::cp_client
