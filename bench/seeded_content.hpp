#pragma once
// Content that does not compress, the same for the same seed, so runs compare.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace velmora::bench {

inline std::vector<std::uint8_t> seeded_content(std::size_t size, std::uint64_t seed) {
    std::vector<std::uint8_t> content(size);
    std::mt19937_64 generator(seed);
    for (std::size_t i = 0; i + 8 <= content.size(); i += 8) {
        const std::uint64_t word = generator();
        std::copy_n(reinterpret_cast<const std::uint8_t*>(&word), 8, content.begin() + i);
    }
    return content;
}

}  // namespace velmora::bench
