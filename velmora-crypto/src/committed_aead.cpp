#include <gcrypt.h>

#include <optional>
#include <velmora/crypto/committed_aead.hpp>
#include <velmora/crypto/hashing.hpp>

#include "fatal.hpp"
#include "libgcrypt_ready.hpp"
#include "secret_memory.hpp"

namespace velmora::crypto {
namespace {

// One AES-256-GCM-SIV operation under one key and nonce. The handle wipes its key schedule
// when closed.
class GcmSivCipher {
  public:
    GcmSivCipher(KeyView key, const Nonce& nonce) {
        ensure_libgcrypt_ready();
        if (gcry_cipher_open(&handle_, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_GCM_SIV, 0) != 0 ||
            gcry_cipher_setkey(handle_, key.data(), key.size()) != 0 ||
            gcry_cipher_setiv(handle_, nonce.data(), nonce.size()) != 0) {
            die("[velmora-crypto] AES-256-GCM-SIV non disponibile in libgcrypt");
        }
    }
    ~GcmSivCipher() { gcry_cipher_close(handle_); }
    GcmSivCipher(const GcmSivCipher&) = delete;
    GcmSivCipher& operator=(const GcmSivCipher&) = delete;

    bool authenticate(ByteView associated_data) {
        return associated_data.empty() || gcry_cipher_authenticate(handle_, associated_data.data(),
                                                                   associated_data.size()) == 0;
    }

    bool encrypt_in_place(std::span<std::uint8_t> bytes) {
        return gcry_cipher_encrypt(handle_, bytes.data(), bytes.size(), nullptr, 0) == 0;
    }

    bool read_tag(std::span<std::uint8_t> tag) {
        return gcry_cipher_gettag(handle_, tag.data(), tag.size()) == 0;
    }

    // The expected tag must be known before decrypting: the keystream depends on it.
    bool decrypt_and_check(ByteView ciphertext, ByteView tag, std::span<std::uint8_t> out) {
        return gcry_cipher_set_decryption_tag(handle_, tag.data(), tag.size()) == 0 &&
               gcry_cipher_decrypt(handle_, out.data(), out.size(), ciphertext.data(),
                                   ciphertext.size()) == 0 &&
               gcry_cipher_checktag(handle_, tag.data(), tag.size()) == 0;
    }

  private:
    gcry_cipher_hd_t handle_ = nullptr;
};

// A wrong key must never reach the cipher, nor bytes too short to hold a tag.
std::optional<CryptoError> refusal_before_cipher(KeyView key, const Nonce& nonce,
                                                 const Commitment& commitment,
                                                 std::size_t sealed_size) {
    if (!equal_in_constant_time(keyed_hash(key, nonce), commitment)) {
        return CryptoError::CommitmentMismatch;
    }
    if (sealed_size < kAeadTagSize) return CryptoError::AeadAuth;
    return std::nullopt;
}

// The sealed bytes opened into `plaintext`, sized to them: its memory serves when it holds them.
template <typename Buffer>
std::expected<Buffer, CryptoError> open_into(Buffer plaintext, KeyView key, const Nonce& nonce,
                                             const Commitment& commitment, ByteView sealed,
                                             ByteView associated_data) {
    if (const auto refused = refusal_before_cipher(key, nonce, commitment, sealed.size())) {
        return std::unexpected(*refused);
    }
    const ByteView body = sealed.first(sealed.size() - kAeadTagSize);
    plaintext.resize(body.size());
    GcmSivCipher cipher(key, nonce);
    if (!cipher.authenticate(associated_data) ||
        !cipher.decrypt_and_check(body, sealed.last(kAeadTagSize), plaintext)) {
        wipe(plaintext);  // unauthenticated output
        return std::unexpected(CryptoError::AeadAuth);
    }
    return plaintext;
}

}  // namespace

SealedBlob aead_seal_committed(KeyView key, const Nonce& nonce, ByteView associated_data,
                               ByteView plaintext) {
    std::vector<std::uint8_t> buffer;
    buffer.reserve(plaintext.size() + kAeadTagSize);
    buffer.assign(plaintext.begin(), plaintext.end());
    return aead_seal_committed(key, nonce, associated_data, std::move(buffer));
}

SealedBlob aead_seal_committed(KeyView key, const Nonce& nonce, ByteView associated_data,
                               std::vector<std::uint8_t>&& plaintext) {
    SealedBlob blob{
        .alg = SealAlg::Aes256GcmSivCommitted,
        .nonce = nonce,
        .commitment = keyed_hash(key, nonce),
        .ciphertext = std::move(plaintext),
    };
    const std::size_t length = blob.ciphertext.size();
    GcmSivCipher cipher(key, nonce);
    if (!cipher.authenticate(associated_data) || !cipher.encrypt_in_place(blob.ciphertext)) {
        die("AEAD encrypt non può fallire");
    }
    blob.ciphertext.resize(length + kAeadTagSize);
    if (!cipher.read_tag(std::span(blob.ciphertext).last(kAeadTagSize))) {
        die("AEAD encrypt non può fallire");
    }
    return blob;
}

std::expected<std::vector<std::uint8_t>, CryptoError> aead_open_committed(
    KeyView key, const SealedBlob& blob, ByteView associated_data) {
    return aead_open_committed(key, blob.nonce, blob.commitment, blob.ciphertext, associated_data);
}

std::expected<std::vector<std::uint8_t>, CryptoError> aead_open_committed(
    KeyView key, const Nonce& nonce, const Commitment& commitment, ByteView sealed,
    ByteView associated_data) {
    return open_into(std::vector<std::uint8_t>(), key, nonce, commitment, sealed, associated_data);
}

std::expected<ByteBuffer, CryptoError> aead_open_committed_into(ByteBuffer output, KeyView key,
                                                                const Nonce& nonce,
                                                                const Commitment& commitment,
                                                                ByteView sealed,
                                                                ByteView associated_data) {
    return open_into(std::move(output), key, nonce, commitment, sealed, associated_data);
}

}  // namespace velmora::crypto
