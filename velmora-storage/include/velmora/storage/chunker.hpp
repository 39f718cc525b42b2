#pragma once
// Content-defined chunking: cuts a file's content where its bytes say so, so an edit moves
// only the cuts near it and the untouched chunks keep their ids. Returns offsets and lengths
// only; nothing is copied. A pure function, callable from any thread.

#include <cstdint>
#include <span>
#include <vector>

namespace velmora::storage {

// The three sizes every disk cuts with. The cut requires an even min_size of at least 2,
// min_size <= avg_size <= max_size, and an average that rounds to 2^8, 2^14, 2^15, 2^16, 2^18,
// 2^20 or 2^22 bytes: the averages whose masks are published.
struct ChunkerParams {
    std::uint32_t min_size = 262144;
    std::uint32_t avg_size = 1048576;
    std::uint32_t max_size = 4194304;
};

struct CutPoint {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;

    bool operator==(const CutPoint&) const = default;
};

// The pieces of `content` in order: contiguous, non-empty, covering it exactly; every piece
// but the last is at least min_size long (unless the whole content is shorter) and none is
// longer than max_size. Empty content gives no pieces.
[[nodiscard]] std::vector<CutPoint> chunk_cut_points(std::span<const std::uint8_t> content,
                                                     const ChunkerParams& params);

}  // namespace velmora::storage
