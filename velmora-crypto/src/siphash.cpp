#include <bit>
#include <velmora/crypto/siphash.hpp>

namespace velmora::crypto {
namespace {

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }

    void compress(std::uint64_t word, int rounds) {
        v3 ^= word;
        for (int i = 0; i < rounds; ++i) round();
        v0 ^= word;
    }
};

std::uint64_t load_le(std::span<const std::uint8_t> bytes) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        word |= std::uint64_t{bytes[i]} << (8 * i);
    }
    return word;
}

}  // namespace

std::uint64_t siphash(int c_rounds, int d_rounds, SipKey key, std::span<const std::uint8_t> data) {
    SipState state{key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL,
                   key.k0 ^ 0x6c7967656e657261ULL, key.k1 ^ 0x7465646279746573ULL};
    const std::size_t whole = data.size() / 8 * 8;
    for (std::size_t at = 0; at < whole; at += 8) {
        state.compress(load_le(data.subspan(at, 8)), c_rounds);
    }
    const std::uint64_t last =
        (std::uint64_t{data.size() & 0xff} << 56) | load_le(data.subspan(whole));
    state.compress(last, c_rounds);
    state.v2 ^= 0xff;
    for (int i = 0; i < d_rounds; ++i) state.round();
    return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

}  // namespace velmora::crypto
