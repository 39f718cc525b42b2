/*
 * Provides SHA-512, HMAC-SHA-512 and the two steps of HKDF on top of libsodium. hkdf_extract
 * condenses keying material into a 64-byte key, and hkdf_expand stretches such a key to the length
 * of the caller's buffer. Digests are returned in SecretBytes, and HMAC states are wiped after
 * use.
 */
#include <sodium.h>

#include <algorithm>
#include <cassert>
#include <velmora/cp-client/hkdf_sha512.hpp>

namespace velmora::cp_client {

namespace {

// libsodium copies the key even when it is empty; an empty span may have no address at all.
const std::uint8_t* key_address(std::span<const std::uint8_t> key) {
    // Static, so that the address outlives the call; the byte itself is not read, as the key
    // length passed along is 0.
    static constexpr std::uint8_t kNoKey = 0;
    return key.empty() ? &kNoKey : key.data();
}

}  // namespace

SecretBytes<kSha512Bytes> sha512(std::span<const std::uint8_t> message) {
    SecretBytes<kSha512Bytes> digest;
    crypto_hash_sha512(digest.data(), message.data(), message.size());
    return digest;
}

SecretBytes<kSha512Bytes> hmac_sha512(std::span<const std::uint8_t> key,
                                      std::span<const std::uint8_t> message) {
    crypto_auth_hmacsha512_state state;
    crypto_auth_hmacsha512_init(&state, key_address(key), key.size());
    crypto_auth_hmacsha512_update(&state, message.data(), message.size());
    SecretBytes<kSha512Bytes> tag;
    crypto_auth_hmacsha512_final(&state, tag.data());
    sodium_memzero(&state, sizeof state);
    return tag;
}

SecretBytes<kSha512Bytes> hkdf_extract(std::span<const std::uint8_t> salt,
                                       std::span<const std::uint8_t> ikm) {
    // The salt is the HMAC key and the keying material the message. An empty salt acts like 64
    // zero bytes, since HMAC pads a short key with zeros.
    return hmac_sha512(salt, ikm);
}

void hkdf_expand(std::span<const std::uint8_t> prk, std::span<const std::uint8_t> info,
                 std::span<std::uint8_t> out) {
    // The counter is a single byte starting at 1, which allows 255 blocks or 16320 bytes.
    assert(out.size() <= 255 * kSha512Bytes);
    SecretBytes<kSha512Bytes> block;
    std::size_t done = 0;
    for (std::uint8_t counter = 1; done < out.size(); ++counter) {
        crypto_auth_hmacsha512_state state;
        crypto_auth_hmacsha512_init(&state, key_address(prk), prk.size());
        // Later blocks are chained to the one before; the first has no predecessor and starts with
        // info.
        if (counter > 1) crypto_auth_hmacsha512_update(&state, block.data(), kSha512Bytes);
        crypto_auth_hmacsha512_update(&state, info.data(), info.size());
        crypto_auth_hmacsha512_update(&state, &counter, 1);
        crypto_auth_hmacsha512_final(&state, block.data());
        sodium_memzero(&state, sizeof state);
        // The last block is cut to fit: 100 bytes take 64 and then 36.
        const std::size_t take = std::min(kSha512Bytes, out.size() - done);
        std::copy_n(block.data(), take, out.begin() + static_cast<std::ptrdiff_t>(done));
        done += take;
    }
}

}  // namespace velmora::cp_client
