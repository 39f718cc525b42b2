#pragma once
// left + right, or the largest u64 where the sum would not fit.

#include <cstdint>
#include <limits>

namespace velmora::engine {

inline std::uint64_t saturating_sum(std::uint64_t left, std::uint64_t right) {
    return right > std::numeric_limits<std::uint64_t>::max() - left
               ? std::numeric_limits<std::uint64_t>::max()
               : left + right;
}

}  // namespace velmora::engine
