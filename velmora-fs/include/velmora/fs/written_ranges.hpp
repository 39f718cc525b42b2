#pragma once
// The byte ranges written through one handle: half-open [start, end) ranges kept sorted by
// start, none overlapping or touching another. They tell whether a copy has written every byte
// it announced with a length change. Pure functions.

#include <cstdint>
#include <vector>

namespace velmora::fs {

struct ByteRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;

    bool operator==(const ByteRange&) const = default;
};

using WrittenRanges = std::vector<ByteRange>;

// Adds [offset, offset + length) (the end saturating) and merges what overlaps or touches;
// a length of 0 changes nothing.
void merge_dirty_ranges(WrittenRanges& ranges, std::uint64_t offset, std::uint64_t length);

// Whether the ranges hold every byte of [0, length); always for a length of 0.
[[nodiscard]] bool covers_start_to(const WrittenRanges& ranges, std::uint64_t length);

}  // namespace velmora::fs
