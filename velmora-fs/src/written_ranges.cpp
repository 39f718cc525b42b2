/*
 * Keeps the written parts of a file as sorted, separate ranges whose end is exclusive, and tells
 * from them whether its beginning is fully written.
 */
#include <algorithm>
#include <limits>
#include <velmora/fs/written_ranges.hpp>

namespace velmora::fs {

void merge_dirty_ranges(WrittenRanges& ranges, std::uint64_t offset, std::uint64_t length) {
    if (length == 0) return;
    // Limits the end to the largest value instead of letting offset + length wrap.
    const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - offset;
    ranges.push_back({offset, offset + std::min(length, room)});
    std::ranges::stable_sort(ranges, {}, &ByteRange::start);
    WrittenRanges merged;
    merged.reserve(ranges.size());
    for (const ByteRange& range : ranges) {
        // Touching ranges join too: 0-60 and 60-100 become 0-100, so covers_start_to need only
        // look at the first.
        if (!merged.empty() && range.start <= merged.back().end) {
            merged.back().end = std::max(merged.back().end, range.end);
        } else {
            merged.push_back(range);
        }
    }
    ranges = std::move(merged);
}

bool covers_start_to(const WrittenRanges& ranges, std::uint64_t length) {
    if (length == 0) return true;
    return !ranges.empty() && ranges.front().start == 0 && ranges.front().end >= length;
}

}  // namespace velmora::fs
