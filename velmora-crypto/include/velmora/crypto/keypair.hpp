#pragma once
// The account's sealing identity: X25519 key pairs and the key that seals their secret.

#include <velmora/crypto/key_types.hpp>
#include <velmora/crypto/locked_key.hpp>

namespace velmora::crypto {

struct KeyPair {
    std::array<std::uint8_t, 32> public_key;
    LockedKey secret;
};

[[nodiscard]] KeyPair generate_keypair();

// X25519 of the secret with the base point 9 (RFC 7748 clamping): its public value.
[[nodiscard]] std::array<std::uint8_t, 32> x25519_public_key(KeyView secret);

// Key of the account's sealing identity, derived from the user key.
[[nodiscard]] SymKey derive_identity_key(KeyView user_key);

}  // namespace velmora::crypto
