#pragma once
// HMAC-SHA-512 (libsodium) and HKDF-SHA-512 (RFC 5869) over it, which libsodium 1.0.18 lacks.
// Keys of any length; outputs are secrets and wiped when released. hkdf_expand fills at most
// 255 * 64 bytes (a longer request is a fault of the caller).

#include <cstdint>
#include <span>
#include <velmora/cp-client/secret_bytes.hpp>

namespace velmora::cp_client {

inline constexpr std::size_t kSha512Bytes = 64;

[[nodiscard]] SecretBytes<kSha512Bytes> sha512(std::span<const std::uint8_t> message);

[[nodiscard]] SecretBytes<kSha512Bytes> hmac_sha512(std::span<const std::uint8_t> key,
                                                    std::span<const std::uint8_t> message);

[[nodiscard]] SecretBytes<kSha512Bytes> hkdf_extract(std::span<const std::uint8_t> salt,
                                                     std::span<const std::uint8_t> ikm);

void hkdf_expand(std::span<const std::uint8_t> prk, std::span<const std::uint8_t> info,
                 std::span<std::uint8_t> out);

}  // namespace velmora::cp_client
