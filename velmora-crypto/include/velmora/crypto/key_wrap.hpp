#pragma once
// Wrapping of 32-byte secrets under a key, each wrap with a fresh random nonce.

#include <expected>
#include <velmora/crypto/crypto_error.hpp>
#include <velmora/crypto/locked_key.hpp>
#include <velmora/crypto/sealed_blob.hpp>

namespace velmora::crypto {

// The user key is wrapped under a key derived from the password key.
[[nodiscard]] SealedBlob wrap_user_key(KeyView password_key, KeyView user_key);
[[nodiscard]] std::expected<LockedKey, CryptoError> unwrap_user_key(KeyView password_key,
                                                                    const SealedBlob& blob);

// The secret is wrapped under the key itself.
[[nodiscard]] SealedBlob wrap_secret(KeyView key, KeyView secret);
[[nodiscard]] std::expected<LockedKey, CryptoError> unwrap_secret(KeyView key,
                                                                  const SealedBlob& blob);

}  // namespace velmora::crypto
