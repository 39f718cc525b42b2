#pragma once
// Argon2id (version 0x13) of a password into a locked 32-byte key.

#include <cstdint>
#include <expected>
#include <string_view>
#include <velmora/crypto/crypto_error.hpp>
#include <velmora/crypto/locked_key.hpp>

namespace velmora::crypto {

struct KdfParams {
    std::uint32_t m_cost = 262144;  // KiB
    std::uint32_t t_cost = 3;       // passes
    std::uint32_t p_cost = 1;       // lanes

    bool operator==(const KdfParams&) const = default;
};

// Costs come from stored records, so they are bounded before any work: a damaged record
// must not hang or exhaust the process.
inline constexpr std::uint32_t kMaxKdfMemoryKib = 4194304;  // 4 GiB
inline constexpr std::uint32_t kMaxKdfPasses = 64;

// The password is taken as its UTF-8 bytes, unnormalised. Fails with Kdf.
[[nodiscard]] std::expected<LockedKey, CryptoError> password_kdf(std::string_view password,
                                                                 const Salt& salt,
                                                                 const KdfParams& params);

}  // namespace velmora::crypto
