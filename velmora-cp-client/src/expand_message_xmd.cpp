/*
 * Stretches a message and a domain separation tag into as many bytes as out holds, by the
 * expand_message_xmd construction of RFC 9380 with SHA-512. A first digest binds message, length
 * and tag; the output blocks are then hashed from it in a chain, so they must be made in order.
 * The intermediate digests stay in SecretBytes.
 */
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <velmora/cp-client/expand_message_xmd.hpp>
#include <velmora/cp-client/secret_bytes.hpp>

namespace velmora::cp_client {

namespace {

constexpr std::size_t kHashBytes = 64;
// SHA-512 takes its input in blocks of 128 bytes, so the zero pad fills exactly one.
constexpr std::size_t kBlockBytes = 128;

// Ends a hash with the tag and its length in one byte, which is why the caller limits the tag to
// 255 bytes. The state is wiped and needs a new init before its next use.
void hash_with_dst(crypto_hash_sha512_state& state, std::span<const std::uint8_t> dst,
                   std::span<std::uint8_t, kHashBytes> out) {
    const auto dst_size = static_cast<std::uint8_t>(dst.size());
    crypto_hash_sha512_update(&state, dst.data(), dst.size());
    crypto_hash_sha512_update(&state, &dst_size, 1);
    crypto_hash_sha512_final(&state, out.data());
    sodium_memzero(&state, sizeof state);
}

}  // namespace

void expand_message_xmd_sha512(std::span<const std::uint8_t> message,
                               std::span<const std::uint8_t> dst, std::span<std::uint8_t> out) {
    assert(dst.size() <= 255);
    // Rounds up: 96 bytes need 2 blocks, and an empty out needs none and skips the loop.
    const std::size_t blocks = (out.size() + kHashBytes - 1) / kHashBytes;
    assert(blocks <= 255);

    // b_0 = H(Z_pad || msg || I2OSP(len, 2) || I2OSP(0, 1) || DST_prime)
    crypto_hash_sha512_state state;
    crypto_hash_sha512_init(&state);
    const std::array<std::uint8_t, kBlockBytes> zero_pad{};
    crypto_hash_sha512_update(&state, zero_pad.data(), zero_pad.size());
    crypto_hash_sha512_update(&state, message.data(), message.size());
    // The length goes high byte first: 300 becomes 1, 44. The limit of 255 blocks, 16320 bytes,
    // keeps it within two bytes.
    const std::array<std::uint8_t, 3> length_and_zero{static_cast<std::uint8_t>(out.size() >> 8),
                                                      static_cast<std::uint8_t>(out.size()), 0};
    crypto_hash_sha512_update(&state, length_and_zero.data(), length_and_zero.size());
    SecretBytes<kHashBytes> b0;
    hash_with_dst(state, dst, b0.span());

    // b_i = H(strxor(b_0, b_(i-1)) || I2OSP(i, 1) || DST_prime), b_1 = H(b_0 || 1 || DST_prime)
    SecretBytes<kHashBytes> previous;
    SecretBytes<kHashBytes> mixed;
    std::size_t done = 0;
    for (std::size_t i = 1; i <= blocks; ++i) {
        for (std::size_t j = 0; j < kHashBytes; ++j) {
            mixed.data()[j] = b0.data()[j] ^ (i == 1 ? 0 : previous.data()[j]);
        }
        const auto counter = static_cast<std::uint8_t>(i);
        crypto_hash_sha512_init(&state);
        crypto_hash_sha512_update(&state, mixed.data(), kHashBytes);
        crypto_hash_sha512_update(&state, &counter, 1);
        hash_with_dst(state, dst, previous.span());
        // The last block may be cut: for 96 bytes the takes are 64 and 32.
        const std::size_t take = std::min(kHashBytes, out.size() - done);
        std::copy_n(previous.data(), take, out.begin() + static_cast<std::ptrdiff_t>(done));
        done += take;
    }
}

}  // namespace velmora::cp_client
