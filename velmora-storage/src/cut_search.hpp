#pragma once
// One step of the chunker: where the next cut falls, with the rolling hash it stopped on. The
// hash is not part of the public result; it is exposed here so tests can check it.

#include <cstdint>
#include <span>
#include <velmora/storage/chunker.hpp>

namespace velmora::storage {

struct CutSearch {
    std::uint64_t length = 0;
    std::uint64_t hash = 0;
};

// The next chunk at the start of `remaining` (non-empty).
[[nodiscard]] CutSearch find_cut(std::span<const std::uint8_t> remaining,
                                 const ChunkerParams& params);

// find_cut over `length` zero bytes (length > 0), reading none.
[[nodiscard]] CutSearch find_zero_run_cut(std::uint64_t length, const ChunkerParams& params);

}  // namespace velmora::storage
