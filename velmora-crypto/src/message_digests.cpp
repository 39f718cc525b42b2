#include <gcrypt.h>

#include <algorithm>
#include <velmora/crypto/message_digests.hpp>

#include "fatal.hpp"
#include "libgcrypt_ready.hpp"

namespace velmora::crypto {

Digest sha256(ByteView bytes) {
    ensure_libgcrypt_ready();
    Digest digest;
    gcry_md_hash_buffer(GCRY_MD_SHA256, digest.data(), bytes.data(), bytes.size());
    return digest;
}

Digest hmac_sha256(ByteView key, ByteView message) {
    ensure_libgcrypt_ready();
    gcry_md_hd_t handle = nullptr;
    if (gcry_md_open(&handle, GCRY_MD_SHA256, GCRY_MD_FLAG_HMAC) != 0 ||
        gcry_md_setkey(handle, key.data(), key.size()) != 0) {
        die("[velmora-crypto] HMAC-SHA256 non disponibile in libgcrypt");
    }
    gcry_md_write(handle, message.data(), message.size());
    Digest mac;
    std::copy_n(gcry_md_read(handle, GCRY_MD_SHA256), mac.size(), mac.begin());
    gcry_md_close(handle);
    return mac;
}

std::array<std::uint8_t, 16> md5(ByteView bytes) {
    ensure_libgcrypt_ready();
    std::array<std::uint8_t, 16> digest;
    gcry_md_hash_buffer(GCRY_MD_MD5, digest.data(), bytes.data(), bytes.size());
    return digest;
}

}  // namespace velmora::crypto
