#include <velmora/crypto/committed_aead.hpp>
#include <velmora/crypto/hashing.hpp>
#include <velmora/crypto/key_wrap.hpp>
#include <velmora/crypto/labels.hpp>
#include <velmora/crypto/random.hpp>

#include "secret_memory.hpp"

namespace velmora::crypto {
namespace {

SymKey user_key_wrap_key(KeyView password_key) {
    return keyed_hash(password_key, labels::kUserKeyWrap);
}

}  // namespace

SealedBlob wrap_user_key(KeyView password_key, KeyView user_key) {
    SymKey wrap_key = user_key_wrap_key(password_key);
    SealedBlob blob = wrap_secret(wrap_key, user_key);
    wipe(wrap_key);
    return blob;
}

std::expected<LockedKey, CryptoError> unwrap_user_key(KeyView password_key,
                                                      const SealedBlob& blob) {
    SymKey wrap_key = user_key_wrap_key(password_key);
    auto user_key = unwrap_secret(wrap_key, blob);
    wipe(wrap_key);
    return user_key;
}

SealedBlob wrap_secret(KeyView key, KeyView secret) {
    return aead_seal_committed(key, random_nonce(), labels::label_bytes(labels::kWrapAd), secret);
}

std::expected<LockedKey, CryptoError> unwrap_secret(KeyView key, const SealedBlob& blob) {
    auto opened = aead_open_committed(key, blob, labels::label_bytes(labels::kWrapAd));
    if (!opened) {
        return std::unexpected(opened.error());
    }
    std::vector<std::uint8_t>& plaintext = *opened;
    if (plaintext.size() != KeyView::extent) {
        wipe(plaintext);
        return std::unexpected(CryptoError::BadLength);
    }
    LockedKey secret(KeyView(plaintext.data(), KeyView::extent));
    wipe(plaintext);
    return secret;
}

}  // namespace velmora::crypto
