#pragma once
// Small builders shared by the file-table tests.

#include <cassert>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>
#include <velmora/state/fat_node.hpp>

namespace velmora::state::testing {

// A chunk reference whose every byte field is filled with `seed`, so seeds tell chunks apart.
inline storage::ChunkRef chunk(std::uint8_t seed) {
    storage::ChunkRef ref;
    ref.id.bytes.fill(seed);
    ref.key.fill(seed);
    ref.nonce.fill(seed);
    ref.commitment.fill(seed);
    ref.plain_len = seed;
    ref.ct_len = seed + 16u;
    return ref;
}

inline FileNode file_node(std::vector<std::uint8_t> chunk_seeds, std::uint64_t size,
                          bool completo = true) {
    FileNode node{.chunks = {}, .size = size, .completo = completo};
    for (const std::uint8_t seed : chunk_seeds) {
        node.chunks.push_back(chunk(seed));
    }
    return node;
}

// `hex_byte` written `times` times, for building expected hex texts.
inline std::string repeat(std::string_view hex_byte, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += hex_byte;
    }
    return out;
}

// "02 00 0a" -> {0x02, 0x00, 0x0a}; spaces are ignored.
inline std::vector<std::uint8_t> from_hex(std::string_view hex) {
    const auto digit = [](char c) -> std::uint8_t {
        return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    };
    std::vector<std::uint8_t> bytes;
    std::uint8_t high = 0;
    bool have_high = false;
    for (const char c : hex) {
        if (c == ' ') {
            continue;
        }
        if (have_high) {
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | digit(c)));
        } else {
            high = digit(c);
        }
        have_high = !have_high;
    }
    assert(!have_high);
    return bytes;
}

}  // namespace velmora::state::testing
